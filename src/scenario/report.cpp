/*
 * Formats finished scenario results, as one line of text per case or as a single XML document for
 * all of them. JUnitXml first collects the distinct files and the overall counts, because the root
 * element's attributes have to be written before its children, then goes through the cases again
 * for each file. Both forms take their times from Seconds, and nothing is kept between calls.
 */
#include "scenario/report.h"

#include <QXmlStreamWriter>
#include <cstdio>

namespace vantor::scenario {
namespace {

// Milliseconds to seconds with three decimals: 1234 gives "1.234".
std::string Seconds(std::int64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(ms) / 1000.0);
  return buf;
}

// Puts each nearest entry on its own indented line, where Line keeps them in brackets on one.
std::string FailureText(const Result& r) {
  std::string out = r.failure;
  if (!r.nearest.empty()) {
    out += "\nnearest journal entries:";
    for (const std::string& n : r.nearest) out += "\n  " + n;
  }
  return out;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

std::string Line(const CaseReport& c) {
  // A pass ends here, so findings and nearest entries do not show in its line.
  if (c.result.passed) return "PASS " + c.file + ": " + c.name + " (" + Seconds(c.result.ms) + " s)";
  // Where the failing step stands: in the scenario's file, or in the file it included.
  std::string out = "FAIL " + (c.result.placeFile.empty() ? c.file : c.result.placeFile) +
                    (c.result.place.line ? ":" + std::to_string(c.result.place.line) : "") + ": " + c.name + ": " +
                    c.result.failure;
  if (!c.result.nearest.empty()) {
    out += "; nearest:";
    for (const std::string& n : c.result.nearest) out += " [" + n + "]";
  }
  return out;
}

std::string JUnitXml(const std::vector<CaseReport>& cases, const std::string& suiteName) {
  QString xml;
  QXmlStreamWriter w(&xml);
  w.setAutoFormatting(true);
  w.writeStartDocument();
  // Keeps each file once, in order of first appearance; cases of one file need not be adjacent in
  // the input.
  std::vector<std::string> files;
  for (const CaseReport& c : cases)
    if (std::find(files.begin(), files.end(), c.file) == files.end()) files.push_back(c.file);
  int tests = 0, failures = 0;
  std::int64_t ms = 0;
  for (const CaseReport& c : cases) {
    ++tests;
    // A skipped case is no failure, even if its result did not pass: one passed, one skipped and
    // one failed case give tests 3, failures 1. The suite counts below use the same rule, so they
    // add up to these totals.
    failures += c.result.passed || !c.skipped.empty() ? 0 : 1;
    ms += c.result.ms;
  }
  w.writeStartElement("testsuites");
  w.writeAttribute("name", Q(suiteName));
  w.writeAttribute("tests", QString::number(tests));
  w.writeAttribute("failures", QString::number(failures));
  w.writeAttribute("errors", "0");
  w.writeAttribute("time", Q(Seconds(ms)));
  int id = 0;
  for (const std::string& file : files) {
    int t = 0, f = 0, skipped = 0;
    std::int64_t fileMs = 0;
    for (const CaseReport& c : cases)
      if (c.file == file) {
        ++t;
        f += c.result.passed || !c.skipped.empty() ? 0 : 1;
        skipped += c.skipped.empty() ? 0 : 1;
        fileMs += c.result.ms;
      }
    w.writeStartElement("testsuite");
    // Attributes must directly follow their start element; once a child or text is written, the
    // writer can no longer add them.
    w.writeAttribute("name", Q(file));
    w.writeAttribute("id", QString::number(id++));
    w.writeAttribute("tests", QString::number(t));
    w.writeAttribute("failures", QString::number(f));
    w.writeAttribute("errors", "0");
    w.writeAttribute("skipped", QString::number(skipped));
    w.writeAttribute("time", Q(Seconds(fileMs)));
    for (const CaseReport& c : cases) {
      if (c.file != file) continue;
      w.writeStartElement("testcase");
      w.writeAttribute("name", Q(c.name));
      w.writeAttribute("classname", Q(file));
      w.writeAttribute("time", Q(Seconds(c.result.ms)));
      // Tested before the result, so a case that is skipped and also not passed gets the skipped
      // element alone, in line with the counts.
      if (!c.skipped.empty()) {
        w.writeStartElement("skipped");
        w.writeAttribute("message", Q(c.skipped));
        w.writeEndElement();
      } else if (!c.result.passed) {
        w.writeStartElement("failure");
        // The attribute has the bare failure; the nearest entries go only into the element's text.
        w.writeAttribute("message", Q(c.result.failure));
        w.writeAttribute("type", c.result.stopped ? "stopped" : "scenario");
        w.writeCharacters(Q(FailureText(c.result)));
        w.writeEndElement();
      }
      std::string out;
      // Findings are written for passed and skipped cases too, one per line; without any, the
      // element is left out.
      for (const std::string& finding : c.result.findings) out += finding + "\n";
      if (!out.empty()) w.writeTextElement("system-out", Q(out));
      w.writeEndElement();
    }
    w.writeEndElement();
  }
  w.writeEndElement();
  w.writeEndDocument();
  return xml.toStdString();
}

}  // namespace vantor::scenario
