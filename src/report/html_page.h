#pragma once
// The page every report is drawn on: one self-contained HTML file, its style and its one
// small script inline, no font, script, style or picture from anywhere else (its content
// security policy allows nothing to be fetched), readable on a screen and printed to PDF
// (folded parts open for print, scrolled charts drawn whole).
#include <string>

namespace vantor::report {

// A whole page: `title` in the head, `verdictClass` (pass, warn, fail) on the body,
// `body` as given.
std::string Page(const std::string& title, const std::string& verdictClass, const std::string& body);

}  // namespace vantor::report
