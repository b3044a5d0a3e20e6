#include "Expression.h"

#include "engine/EngineError.h"

namespace dbf::detail {

std::unique_ptr<Expression> Expression::parse(std::string_view text, const Layout&) {
  throw EngineError(ErrorCode::ExpressionError, "Cannot parse index expression.",
                    {"Expression: " + std::string(text), "Expressions are not supported yet."});
}

}  // namespace dbf::detail
