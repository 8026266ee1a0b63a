#include "app/options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>

namespace vantor::app {

const char* const kUsage =
    "Usage: vantor [options]\n"
    "       vantor --decode [FILE] [--data-dir DIR]\n"
    "A forecourt controller emulator for testing POS software.\n"
    "POS clients connect on TCP ports 5001, 5002 (broadcasts) and 5005.\n"
    "\n"
    "  --headless         run without a window: protocol server, simulator and API;\n"
    "                     SIGINT or SIGTERM closes it and saves the fuelling-point states\n"
    "  --listen ADDR      IPv4 address of the POS channels (default: all local addresses)\n"
    "  --data-dir DIR     data folder (default: $XDG_DATA_HOME/vantor/,\n"
    "                     that is ~/.local/share/vantor/)\n"
    "  --log-dir DIR      folder of the traffic log vantor.log (default: the data folder\n"
    "                     when --data-dir is given, else the program's folder when it\n"
    "                     is writable, else the data folder)\n"
    "  --faults FILE      switch on the faults of FILE (a JSON array of fault objects)\n"
    "                     at start; they are never saved\n"
    "  --speed F          flow speed 1..100: one flow step every 200/F ms (default 1)\n"
    "  --api-port N       port of the HTTP control API (default 5080; 0 turns it off)\n"
    "  --api-bind ADDR    address of the control API (default 127.0.0.1)\n"
    "  --api-token-file FILE\n"
    "                     every API request must carry 'Authorization: Bearer TOKEN'\n"
    "                     with the TOKEN this file holds (one line; a file that others\n"
    "                     than its owner may read is refused); required when --api-bind\n"
    "                     is not a loopback address; or give the token in the\n"
    "                     environment variable VANTOR_API_TOKEN\n"
    "  --api-token TOKEN  the same with the token itself (any user of the machine sees\n"
    "                     it in the process list: prefer the file or the variable)\n"
    "  --decode [FILE]    write the traffic log FILE (standard input when none or '-')\n"
    "                     as one readable line per frame, with the decimal places of\n"
    "                     the data folder's configuration, then exit\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Once every port listens the program prints one line to standard output:\n"
    "  vantor: ready: pos ADDR ports 5001 5002 5005, api URL, data DIR, log FILE\n"
    "Exit codes: 0 closed, 1 error, 2 bad option or file, 3 a port or the data folder\n"
    "is held by another program (headless).\n";

namespace {

bool IsIPv4(const std::string& s) {
  in_addr a{};
  return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool IsIPv6(const std::string& s) {
  in6_addr a{};
  return ::inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

template <class T>
bool ParseNumber(const std::string& s, T& out) {
  const char* end = s.data() + s.size();
  const auto r = std::from_chars(s.data(), end, out);
  return !s.empty() && r.ec == std::errc() && r.ptr == end;
}

using Setter = std::function<std::string(ProgramOptions&, const std::string&)>;

// Options that take a value: what each does with it, or why the value is refused.
const std::map<std::string_view, Setter>& ValueOptions() {
  static const std::map<std::string_view, Setter> table{
      {"--api-port",
       [](ProgramOptions& o, const std::string& v) -> std::string {
         unsigned port = 0;
         if (!ParseNumber(v, port) || port > 65535) return "--api-port wants a port 0..65535, not '" + v + "'";
         o.apiPort = static_cast<std::uint16_t>(port);
         return {};
       }},
      {"--api-bind",
       [](ProgramOptions& o, const std::string& v) -> std::string {
         if (v != "localhost" && !IsIPv4(v) && !IsIPv6(v))
           return "--api-bind wants an IPv4 or IPv6 address, not '" + v + "'";
         o.apiBind = v;
         return {};
       }},
      {"--api-token",
       [](ProgramOptions& o, const std::string& v) -> std::string {
         if (v.empty()) return "--api-token wants a token that is not empty";
         o.apiToken = v;
         return {};
       }},
      {"--api-token-file",
       [](ProgramOptions& o, const std::string& v) -> std::string {
         if (v.empty()) return "--api-token-file wants the file that holds the token";
         o.apiTokenFile = v;
         return {};
       }},
      {"--data-dir",
       [](ProgramOptions& o, const std::string& v) -> std::string {
         if (v.empty()) return "--data-dir wants a folder";
         o.dataDir = v;
         return {};
       }},
      {"--log-dir",
       [](ProgramOptions& o, const std::string& v) -> std::string {
         if (v.empty()) return "--log-dir wants a folder";
         o.logDir = v;
         return {};
       }},
      {"--listen",
       [](ProgramOptions& o, const std::string& v) -> std::string {
         if (!IsIPv4(v)) return "--listen wants an IPv4 address, not '" + v + "'";
         o.listen = v;
         return {};
       }},
      {"--faults",
       [](ProgramOptions& o, const std::string& v) -> std::string {
         if (v.empty()) return "--faults wants a file of faults (a JSON array of fault objects)";
         o.faultsFile = v;
         return {};
       }},
      {"--speed",
       [](ProgramOptions& o, const std::string& v) -> std::string {
         double f = 0;
         if (!ParseNumber(v, f) || !(f >= 1 && f <= 100)) return "--speed wants a number 1..100, not '" + v + "'";
         o.speed = f;
         return {};
       }},
  };
  return table;
}

const std::map<std::string_view, bool ProgramOptions::*>& FlagOptions() {
  static const std::map<std::string_view, bool ProgramOptions::*> table{
      {"--headless", &ProgramOptions::headless},
      {"--help", &ProgramOptions::help},
      {"-h", &ProgramOptions::help},
      {"--version", &ProgramOptions::version},
  };
  return table;
}

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
  if (address == "localhost" || address == "::1") return true;
  in_addr a{};
  if (::inet_pton(AF_INET, address.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  in6_addr a6{};
  return ::inet_pton(AF_INET6, address.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

ParsedOptions ParseOptions(const std::vector<std::string>& args, const char* envToken) {
  ParsedOptions out;
  ProgramOptions& o = out.options;
  bool tokenGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool inlineValue = false;
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    if (name == "--decode" && !inlineValue) {
      // The file, if any, is the next argument unless that is an option ("-" is standard
      // input); the other options still count (--data-dir gives the decimal places).
      o.decode = true;
      if (i + 1 < args.size() && (args[i + 1] == "-" || args[i + 1].rfind("--", 0) != 0)) o.decodeFile = args[++i];
      continue;
    }
    if (const auto flag = FlagOptions().find(name); flag != FlagOptions().end() && !inlineValue) {
      o.*(flag->second) = true;
      continue;
    }
    const auto opt = ValueOptions().find(name);
    if (opt == ValueOptions().end()) {
      out.error = "unknown option '" + args[i] + "'";
      return out;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) {
        out.error = std::string(opt->first) + " wants a value";
        return out;
      }
      value = args[++i];
    }
    if (std::string why = opt->second(o, value); !why.empty()) {
      out.error = std::move(why);
      return out;
    }
    tokenGiven = tokenGiven || name == "--api-token";
  }
  if (tokenGiven && !o.apiTokenFile.empty()) {
    out.error = "give the token with --api-token-file or with --api-token, not both";
    return out;
  }
  if (!tokenGiven && o.apiTokenFile.empty() && envToken && *envToken) o.apiToken = envToken;
  if (!o.decode && o.apiPort != 0 && o.apiToken.empty() && o.apiTokenFile.empty() && !IsLoopbackAddress(o.apiBind))
    out.error = "the control API on " + o.apiBind +
                " is reachable from other machines: give it a token with --api-token-file FILE or "
                "VANTOR_API_TOKEN, or bind it to 127.0.0.1";
  return out;
}

}  // namespace vantor::app
