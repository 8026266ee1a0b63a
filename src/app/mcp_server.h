#pragma once
// `vantor --mcp [URL]`: a Model Context Protocol server on standard input and output
// (JSON-RPC 2.0, one message a line), for coding agents. Its tools are the control API's
// routes, written from the program's OpenAPI document (mcp_tools.h), and each call is
// one request to the API at URL, with the token the options give: whatever the API
// answers is the tool's result, an error answer marked as one. Calls are taken one at a
// time, in order; a long wait (a journal wait) holds the next call until it ends.
#include <cstdio>
#include <string>

namespace vantor::app {

// Serves until standard input ends; returns the exit code (0). Needs a QCoreApplication.
int RunMcpServer(const std::string& apiUrl, const std::string& token, std::FILE* in, std::FILE* out);

}  // namespace vantor::app
