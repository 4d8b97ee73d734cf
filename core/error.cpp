/*
 * Renders and compares errors by following the cause chain from the outermost message inwards. A
 * `Result` asked for the side it does not hold ends in the panic helper at the bottom.
 */
#include "core/error.h"

#include <ostream>

#include "core/panic.h"

namespace varnok {

std::string Error::to_string() const {
  std::string out = message_;
  for (const Error* c = cause(); c != nullptr; c = c->cause()) {
    out += "\n  caused by: ";
    out += c->message();
  }
  return out;
}

std::string Error::one_line() const {
  std::string out = message_;
  for (const Error* c = cause(); c != nullptr; c = c->cause()) out += ": " + c->message();
  return out;
}

bool operator==(const Error& a, const Error& b) {
  if (a.message() != b.message()) return false;
  const Error* ca = a.cause();
  const Error* cb = b.cause();
  // Messages are equal here: two nulls end both chains together and give true, while a single null
  // means one chain is longer.
  if (ca == nullptr || cb == nullptr) return ca == cb;
  return *ca == *cb;
}

std::ostream& operator<<(std::ostream& os, const Error& error) { return os << error.to_string(); }

namespace detail {
void bad_result_access(bool wanted_value, const std::string& detail) {
  if (wanted_value) panic("called value() on an error result: " + detail);
  panic("called error() on a successful result");
}
}  // namespace detail

}  // namespace varnok
