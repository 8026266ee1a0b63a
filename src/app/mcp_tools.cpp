/*
 * Translates in two directions between an OpenAPI document and MCP tools. ToolsOf walks the
 * document's paths and makes a tool of each operation it offers, with a self-contained input
 * schema and a record of which arguments belong in the path, the query or the body. RequestOf
 * later uses that record to turn a call's arguments into a method, a target and a body. The two
 * must agree: an argument ToolsOf does not record is one RequestOf refuses. Nothing is kept here
 * between calls.
 */
#include "app/mcp_tools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <set>

namespace vantor::app {
namespace {

// Lower case, as OpenAPI writes its operation keys. Other keys of a path item, such as
// "parameters", are passed over, and this order is the order of a path's tools.
constexpr const char* kMethods[] = {"get", "put", "post", "delete", "patch"};
const QString kComponentRef = QStringLiteral("#/components/schemas/");

// Operations that are no tool: the event stream wants a WebSocket, and the document is
// what the tools are.
bool Left(const std::string& method, const std::string& path) {
  // The method is compared in upper case, so it must have gone through Upper first.
  return method == "GET" && (path == "/api/v1/events" || path == "/api/v1/openapi.json");
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// A schema with its references to the document's components (a "$ref", a discriminator's
// mapping) pointed at the tool's own $defs; the names referred to are added to `names`.
QJsonValue Rewritten(const QJsonValue& v, std::set<QString>& names) {
  // The test is on the string's start, whatever key holds it, which is how mapping values are
  // caught along with "$ref". "#/components/schemas/Point" becomes "#/$defs/Point" and adds
  // "Point" to the names. The component itself is not opened here; Definitions does that.
  if (v.isString() && v.toString().startsWith(kComponentRef)) {
    const QString name = v.toString().mid(kComponentRef.size());
    names.insert(name);
    return "#/$defs/" + name;
  }
  if (v.isArray()) {
    QJsonArray out;
    for (const auto& e : v.toArray()) out.append(Rewritten(e, names));
    return out;
  }
  if (!v.isObject()) return v;
  QJsonObject out;
  const QJsonObject o = v.toObject();
  for (auto it = o.begin(); it != o.end(); ++it) out.insert(it.key(), Rewritten(it.value(), names));
  return out;
}

// The schemas of the components named, and of those they name, rewritten.
QJsonObject Definitions(const QJsonObject& schemas, std::set<QString> names) {
  QJsonObject defs;
  // Works through the names until none is left. Each schema is put into defs before the names it
  // refers to are queued, so schemas that refer to themselves or to each other end the loop: if A
  // names B and B names A, A is already in defs when B is done.
  while (!names.empty()) {
    const QString name = *names.begin();
    names.erase(names.begin());
    if (defs.contains(name)) continue;
    std::set<QString> more;
    defs.insert(name, Rewritten(schemas.value(name), more));
    for (const QString& m : more)
      if (!defs.contains(m)) names.insert(m);
  }
  return defs;
}

QString Description(const QJsonObject& op, const std::string& method, const std::string& path) {
  QString text = op.value("summary").toString();
  if (const QString d = op.value("description").toString(); !d.isEmpty()) text += (text.isEmpty() ? "" : "\n\n") + d;
  text += QString("\n\n%1 %2").arg(QString::fromStdString(method), QString::fromStdString(path));
  const QJsonObject responses = op.value("responses").toObject();
  if (!responses.isEmpty()) {
    text += "\nAnswers:";
    for (auto it = responses.begin(); it != responses.end(); ++it)
      text += QString("\n- %1: %2").arg(it.key(), it.value().toObject().value("description").toString());
  }
  return text;
}

// A whole number is written without a decimal point or exponent, so 3.0 becomes "3" and 2.5 stays
// "2.5"; 17 digits are enough to give back the same double.
std::string ToText(const QJsonValue& v) {
  if (v.isString()) return v.toString().toStdString();
  if (v.isBool()) return v.toBool() ? "true" : "false";
  if (v.isDouble()) {
    const double d = v.toDouble();
    if (d == static_cast<double>(static_cast<long long>(d))) return std::to_string(static_cast<long long>(d));
    return QString::number(d, 'g', 17).toStdString();
  }
  // QJsonDocument holds only an object or an array, so the value is wrapped in an array and the
  // brackets are cut off again: null goes through "[null]" to "null".
  return QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).mid(1).chopped(1).toStdString();
}

// Encodes reserved characters too: "a/b" becomes "a%2Fb" and stays one path segment, and an '&' in
// a value cannot begin another query parameter.
std::string Encoded(const std::string& text) {
  return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

}  // namespace

// Cuts the "/api/v1" prefix (7 characters) and joins the remaining words with underscores. Braces
// are neither letters nor separators and just vanish: GET /api/v1/points/{id}/lift becomes
// "get_points_id_lift".
std::string ToolName(const std::string& method, const std::string& path) {
  std::string name;
  for (char c : method) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string rest = path.rfind("/api/v1", 0) == 0 ? path.substr(7) : path;
  std::string word;
  const auto flush = [&] {
    if (!word.empty()) name += "_" + word;
    word.clear();
  };
  for (char c : rest) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else if (c == '/' || c == '.' || c == '-' || c == '_')
      flush();
  }
  flush();
  // A GET whose path has no words left after the prefix would be called just "get".
  if (name == "get") name = "get_api";
  return name;
}

std::vector<McpTool> ToolsOf(const QJsonObject& openApi) {
  std::vector<McpTool> tools;
  const QJsonObject schemas = openApi.value("components").toObject().value("schemas").toObject();
  const QJsonObject paths = openApi.value("paths").toObject();
  for (auto p = paths.begin(); p != paths.end(); ++p) {
    const std::string path = p.key().toStdString();
    const QJsonObject item = p.value().toObject();
    for (const char* m : kMethods) {
      if (!item.contains(m)) continue;
      const std::string method = Upper(m);
      if (Left(method, path)) continue;
      const QJsonObject op = item.value(m).toObject();
      McpTool tool;
      tool.method = method;
      tool.path = path;
      tool.name = ToolName(method, path);
      std::set<QString> refs;
      QJsonObject properties;
      QJsonArray required;
      // Parameters given on the path item hold for all its operations, so they are joined with the
      // operation's own.
      QJsonArray parameters = item.value("parameters").toArray();
      for (const auto& v : op.value("parameters").toArray()) parameters.append(v);
      for (const auto& v : parameters) {
        const QJsonObject param = v.toObject();
        const QString name = param.value("name").toString();
        const QString in = param.value("in").toString();
        // RequestOf can fill only the path and the query, so header and cookie parameters are not
        // offered.
        if (in != "path" && in != "query") continue;
        QJsonObject schema = Rewritten(param.value("schema"), refs).toObject();
        // OpenAPI puts a parameter's description beside its schema; a tool's property is only a
        // schema, so the text moves inside, replacing one already there.
        if (param.contains("description")) schema.insert("description", param.value("description"));
        properties.insert(name, schema);
        // Required whatever the document's flag says, because the target cannot be built with a
        // placeholder left open.
        if (in == "path") {
          tool.pathParams.push_back(name.toStdString());
          required.append(name);
        } else {
          tool.queryParams.push_back(name.toStdString());
          if (param.value("required").toBool()) required.append(name);
        }
      }
      const QJsonObject requestBody = op.value("requestBody").toObject();
      const QJsonValue bodySchema =
          requestBody.value("content").toObject().value("application/json").toObject().value("schema");
      if (!bodySchema.isUndefined()) {
        tool.body = true;
        QJsonObject schema = Rewritten(bodySchema, refs).toObject();
        if (requestBody.contains("description")) schema.insert("description", requestBody.value("description"));
        properties.insert("body", schema);
        if (requestBody.value("required").toBool()) required.append("body");
      }
      // Built after the parameters and the body, because their rewriting is what fills refs;
      // "$defs" made earlier would lack components. Forbidding additional properties tells the
      // client beforehand what RequestOf enforces.
      QJsonObject input{{"type", "object"}, {"properties", properties}, {"additionalProperties", false}};
      if (!required.isEmpty()) input.insert("required", required);
      if (!refs.empty()) input.insert("$defs", Definitions(schemas, refs));
      tool.definition = QJsonObject{{"name", QString::fromStdString(tool.name)},
                                    {"description", Description(op, method, path)},
                                    {"inputSchema", input}};
      tools.push_back(std::move(tool));
    }
  }
  return tools;
}

// On a bad argument, returns with error set and no target, so the caller must look at error before
// sending.
ToolRequest RequestOf(const McpTool& tool, const QJsonObject& arguments) {
  ToolRequest r;
  r.method = tool.method;
  const auto known = [&](const QString& key) {
    const std::string k = key.toStdString();
    return (tool.body && k == "body") ||
           std::find(tool.pathParams.begin(), tool.pathParams.end(), k) != tool.pathParams.end() ||
           std::find(tool.queryParams.begin(), tool.queryParams.end(), k) != tool.queryParams.end();
  };
  // Unknown names are refused rather than dropped, so a misspelt optional argument is reported
  // instead of quietly having no effect.
  for (auto it = arguments.begin(); it != arguments.end(); ++it)
    if (!known(it.key())) {
      r.error = "the tool " + tool.name + " has no argument '" + it.key().toStdString() + "'";
      return r;
    }
  std::string target = tool.path;
  for (const std::string& name : tool.pathParams) {
    const QJsonValue v = arguments.value(QString::fromStdString(name));
    // A path segment takes one plain value, so null, arrays and objects count as not given. With
    // id 3, "/api/v1/points/{id}" becomes "/api/v1/points/3".
    if (v.isUndefined() || v.isNull() || v.isArray() || v.isObject()) {
      r.error = "the tool " + tool.name + " wants the argument '" + name + "'";
      return r;
    }
    const std::string placeholder = "{" + name + "}";
    if (const std::size_t at = target.find(placeholder); at != std::string::npos)
      target.replace(at, placeholder.size(), Encoded(ToText(v)));
  }
  std::string query;
  // Follows the tool's order, not the caller's. Absent and null values are left out, and a
  // required one is not checked here, so the API gets to judge the request.
  for (const std::string& name : tool.queryParams) {
    const QJsonValue v = arguments.value(QString::fromStdString(name));
    if (v.isUndefined() || v.isNull()) continue;
    query += (query.empty() ? "?" : "&") + Encoded(name) + "=" + Encoded(ToText(v));
  }
  r.target = target + query;
  if (tool.body) {
    // Objects and arrays are sent as JSON. A string goes out as its bare text without quotes, so a
    // client that passes the body as JSON text has that text sent as it stands. Tools that take no
    // body leave r.body unset.
    const QJsonValue body = arguments.value("body");
    // A body-taking route with nothing given gets an empty object (its own defaults).
    if (body.isUndefined() || body.isNull())
      r.body = QByteArray("{}");
    else if (body.isObject())
      r.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    else if (body.isArray())
      r.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    else
      r.body = QByteArray::fromStdString(ToText(body));
  }
  return r;
}

}  // namespace vantor::app
