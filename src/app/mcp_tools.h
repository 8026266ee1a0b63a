#pragma once
// The MCP server's tools, written from the control API's OpenAPI document so that the two
// never say different things: one tool per operation (but the event stream's WebSocket
// upgrade and the document itself), named after its method and path
// ("post_points_fp_lift"), described by the operation's summary, description and
// answers, and taking the operation's path and query parameters as arguments of their own
// name and its JSON body, when it has one, as the argument "body". The schemas the
// operation refers to go with the tool as "$defs".
//
// Pure: a document in, tools out; a tool and its arguments in, the HTTP request out.
#include <QByteArray>
#include <QJsonObject>
#include <optional>
#include <string>
#include <vector>

namespace vantor::app {

struct McpTool {
  std::string name;
  std::string method;  // "POST"
  std::string path;    // "/api/v1/points/{fp}/lift"
  std::vector<std::string> pathParams;
  std::vector<std::string> queryParams;
  bool body = false;       // it takes a JSON body
  QJsonObject definition;  // {name, description, inputSchema}, as tools/list gives it
};

// Every tool of the document, in the document's order.
std::vector<McpTool> ToolsOf(const QJsonObject& openApi);

// The name of the operation's tool: its method and its path's words, lower case, joined
// by '_' ("/api/v1/" alone is "get_api").
std::string ToolName(const std::string& method, const std::string& path);

struct ToolRequest {
  std::string method;
  std::string target;              // path and query, with the arguments put in
  std::optional<QByteArray> body;  // the JSON body, when the operation takes one
  std::string error;               // not empty: the arguments do not fit the tool
};

// The request a call of the tool with these arguments makes. Path parameters are
// required; a query parameter given is put in the query; an argument the tool does not
// have is refused (the API refuses unknown members of a body itself).
ToolRequest RequestOf(const McpTool& tool, const QJsonObject& arguments);

}  // namespace vantor::app
