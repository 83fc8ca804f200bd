#include "e2e/json.h"

#include <stdexcept>

namespace corvanel::e2e {

Json parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& failure) {
    throw std::runtime_error(failure.what());
  }
}

}  // namespace corvanel::e2e
