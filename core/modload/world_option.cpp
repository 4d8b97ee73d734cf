/*
 * Checks declared options and settings, and turns a world's stored text into an option value. Both
 * list checks share one template, since the two entry types have the same fields.
 * `value_from_text` never fails: what it cannot match falls back to the default.
 */
#include "core/modload/world_option.h"

#include "core/modload/ids.h"
#include "core/modload/unicode.h"

namespace varnok::modload {
namespace {

template <typename Entry>
std::optional<std::string> check_entry(const std::vector<Entry>& list, std::size_t index) {
  // `at` throws when `index` is out of range.
  const Entry& e = list.at(index);
  if (!manifest::is_valid_id(e.id))
    return "ids must be lowercase, start with a letter, and contain only letters, digits and underscores";
  if (trim_white_space(e.name).empty()) return "it needs a `name` for the screen to show";
  for (const std::string& option : e.options)
    if (trim_white_space(option).empty()) return "an option's text cannot be empty";
  if (!e.options.empty() && (e.default_ == 0 || e.default_ > e.options.size()))
    return "`default` is a one-based index into `options`, so it must be at least 1 and at most their count";
  if (e.options.empty() && e.default_ > 1) return "a toggle's `default` is 0 or 1";
  // Looks only at earlier entries, so of two equal ids the later one gets the blame.
  for (std::size_t i = 0; i < index; ++i)
    if (list[i].id == e.id) return "declared twice";
  return std::nullopt;
}

}  // namespace

WorldOptionValue WorldOption::value_from_text(std::optional<std::string_view> text) const {
  if (options.empty()) {
    // An empty optional compares unequal to any text, so a missing value drops through to the
    // default.
    if (text == "true") return WorldOptionValue::make_toggle(true);
    if (text == "false") return WorldOptionValue::make_toggle(false);
    return WorldOptionValue::make_toggle(default_ != 0);
  }
  if (text) {
    for (const std::string& option : options)
      if (option == *text) return WorldOptionValue::make_choice(option);
  }
  // Turns the one-based default into an index: 3 of three options gives 2. A default of 0 or past
  // the end gives 0, which exists because `options` is not empty here.
  std::size_t position = default_ == 0 || default_ > options.size() ? 0 : default_ - 1;
  return WorldOptionValue::make_choice(options[position]);
}

std::optional<std::string> check_world_option(const std::vector<WorldOption>& list, std::size_t index) {
  return check_entry(list, index);
}

std::optional<std::string> check_setting(const std::vector<ManifestSetting>& list, std::size_t index) {
  return check_entry(list, index);
}

}  // namespace varnok::modload
