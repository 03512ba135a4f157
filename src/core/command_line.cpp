#include "core/command_line.h"

#include <algorithm>
#include <thread>

#include <boost/program_options/parsers.hpp>

namespace drovan {

namespace po = boost::program_options;

CommandLine::CommandLine(int argc, const char* const* argv, const po::options_description& options) {
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  po::store(po::command_line_parser(arguments).options(options).run(), values_);
  po::notify(values_);
}

bool CommandLine::has(const std::string& option) const { return values_.count(option) && !values_[option].defaulted(); }

std::string CommandLine::text(const std::string& option) const {
  return has(option) ? values_[option].as<std::string>() : "";
}

unsigned default_worker_count() { return std::max(std::thread::hardware_concurrency(), 1U); }

}  // namespace drovan
