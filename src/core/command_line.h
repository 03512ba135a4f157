#pragma once

#include <concepts>
#include <string>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>

namespace drovan {

/// The options that one command line gives.
class CommandLine {
 public:
  /// Also stores the values of the options that name a variable. Throws `boost::program_options::error`.
  CommandLine(int argc, const char* const* argv, const boost::program_options::options_description& options);

  /// Whether the option stands on the command line; a default does not count.
  bool has(const std::string& option) const;
  /// The value of a text option; empty unless it stands on the command line.
  std::string text(const std::string& option) const;

 private:
  boost::program_options::variables_map values_;
};

/// An option that changes `field` and shows its present value as the default.
template <class T>
boost::program_options::typed_value<T>* option_for(T& field) {
  return boost::program_options::value(&field)->default_value(field);
}

/// The same for a number. It refuses a negative one, which the library would wrap around.
template <std::unsigned_integral Number>
requires(!std::same_as<Number, bool>) boost::program_options::typed_value<Number>
*option_for(Number& field) {
  struct Value : boost::program_options::typed_value<Number> {
    using boost::program_options::typed_value<Number>::typed_value;

    void xparse(boost::any& value, const std::vector<std::string>& words) const override {
      if (!words.empty() && words[0].starts_with('-')) throw boost::program_options::invalid_option_value(words[0]);
      boost::program_options::typed_value<Number>::xparse(value, words);
    }
  };
  return (new Value(&field))->default_value(field);
}

/// The number of worker threads unless a setting says otherwise: one for each processor.
unsigned default_worker_count();

}  // namespace drovan
