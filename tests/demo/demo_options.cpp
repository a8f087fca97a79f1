/*
 * Reads the demo service's command line into Options. ReadOptions walks the arguments in pairs of
 * option and value, checks each value and stores it; the first mistake ends the walk through
 * Problem, which prints the reason. Its result tells the caller whether to go on or which status
 * to exit with.
 */
#include "demo_options.h"

#include <algorithm>
#include <iostream>

namespace demo {
namespace {

constexpr char kSynopsis[] =
    "usage: quorvel-demo-service [--machine DIR] [--fail MODULE=404|stall|slow]...\n"
    "                            [--offer VERSION=FILE [--offer-link LINK]] [--packages DIR]\n"
    "                            [--modules VERSION]\n";
constexpr char kOptions[] =
    "\n"
    "Serves the product's web services (the update service, the module downloads, the geo-IP service and\n"
    "the setup-log sink) over HTTPS on a free port of 127.0.0.1. Prints \"ready PORT\", then each request,\n"
    "until it is ended (Ctrl-C or TERM).\n"
    "\n"
    "  --machine DIR          the simulated machine in DIR (made when missing) trusts the service and\n"
    "                         reaches the product's host names here; when the service stops, the names\n"
    "                         lead nowhere again\n"
    "  --fail MODULE=KIND     the module MODULE (main, edit or ocr) fails its download: KIND 404 answers\n"
    "                         its name with 404, stall stops its package half way, slow sends the package\n"
    "                         a byte a millisecond; given again for each further module\n"
    "  --offer VERSION=FILE   the update service declares the installer VERSION (four numbers), and its\n"
    "                         link serves the host file FILE as it is\n"
    "  --offer-link LINK      the update reply's link is LINK as given (\"\" or \"fake\" among others)\n"
    "  --packages DIR         the signed module packages are read from DIR instead of the build's\n"
    "  --modules VERSION      module names lead to the packages of VERSION (one the build makes)\n"
    "                         instead of the newest\n"
    "  --help, -h, -?, /?     this text\n";

// Returns the exit status 2, so a caller can report and leave in one statement.
int Problem(const std::string& text) {
  std::cerr << "quorvel-demo-service: " << text << "\n"
            << kSynopsis << "(quorvel-demo-service --help says what each option does)\n";
  return 2;
}

bool AsksForHelp(const std::string& argument) {
  return argument == "--help" || argument == "-h" || argument == "-?" || argument == "/?";
}

// Must agree with the chain in ReadOptions: its last branch takes whatever is left as --modules,
// so an option added only here would be read as that one.
bool TakesValue(const std::string& argument) {
  return argument == "--machine" || argument == "--fail" || argument == "--offer" ||
         argument == "--offer-link" || argument == "--packages" || argument == "--modules";
}

}  // namespace

// Accepts exactly four decimal numbers with dots between them. "20.1.0" fails because no third dot
// is found; "1.2.3.4.5" fails because the last part is "4.5", which holds a dot.
std::optional<nlohmann::ordered_json> ParseVersion(const std::string& text) {
  unsigned long numbers[4];
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t end = i < 3 ? text.find('.', at) : text.size();
    const std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Nine digits are at most 999,999,999, which fits a 32-bit unsigned long, so std::stoul below
    // cannot throw. The digit check also keeps out signs and spaces.
    if (end == std::string::npos || part.empty() || part.size() > 9 ||
        part.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    numbers[i] = std::stoul(part);
    at = end + 1;
  }
  // The ordered type keeps the fields in this order when the version is written out.
  return nlohmann::ordered_json{
      {"major", numbers[0]}, {"minor", numbers[1]}, {"build", numbers[2]}, {"revision", numbers[3]}};
}

// Returns no value when the program should go on, 0 after the help text and 2 after a mistake.
// Options read before a mistake stay stored in `options`.
std::optional<int> ReadOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Help is recognized only where an option may stand: in "--machine --help" the second word is
    // taken as the folder.
    if (AsksForHelp(argument)) {
      std::cout << kSynopsis << kOptions;
      return 0;
    }
    if (!TakesValue(argument)) return Problem("unknown argument " + argument);
    if (i + 1 == argc) return Problem(argument + " needs a value");
    const std::string value = argv[++i];
    // The first "=" splits the value, so a file name after it may contain more of them.
    const auto equals = value.find('=');
    if (argument == "--machine") {
      options.machineFolder = value;
    } else if (argument == "--fail") {
      // Without "=" the whole value is the module and the kind is empty, which the check below
      // refuses.
      const std::string module = value.substr(0, equals),
                        kind = equals == std::string::npos ? "" : value.substr(equals + 1);
      const bool known = std::any_of(std::begin(kModules), std::end(kModules),
                                     [&](const Module& m) { return module == m.name; });
      if (!known || (kind != "404" && kind != "stall" && kind != "slow"))
        return Problem("bad --fail " + value);
      // Given twice for one module, the later kind replaces the earlier.
      options.failures[module] = kind;
    } else if (argument == "--offer") {
      const auto version = equals == std::string::npos ? std::nullopt : ParseVersion(value.substr(0, equals));
      if (!version || equals + 1 == value.size()) return Problem("bad --offer " + value);
      options.offeredVersion = *version;
      options.offeredFile = value.substr(equals + 1);
    } else if (argument == "--offer-link") {
      // Stored unchecked; an empty link is a valid choice.
      options.offeredLink = value;
    } else if (argument == "--packages") {
      options.packages = value;
    } else {
      // Only the form is checked here, and the text is kept as typed rather than as parsed
      // numbers.
      if (!ParseVersion(value)) return Problem("bad --modules " + value);
      options.modulesVersion = value;
    }
  }
  return std::nullopt;
}

}  // namespace demo
