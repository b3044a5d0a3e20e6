#include "catalogue/CatalogueError.h"

#include <utility>

namespace vtdig {

namespace {
std::string compose(const std::string& component, const std::string& text) {
  return component.empty() ? text : component + ": " + text;
}
}  // namespace

CatalogueError::CatalogueError(Kind kind, const std::string& component, std::string text)
    : std::runtime_error(compose(component, text)), kind_(kind), text_(std::move(text)) {}

}  // namespace vtdig
