// The last-resort handler for an error outside any message dispatch (one that
// stops the window from being created, say): a box captioned
// "Application Error" with the error icon that names the error's kind, the
// program file and a code address, then the message; the program then ends
// with exit status 1.
//
// Thread: the user-interface thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <utility>

#include <QString>

namespace vtdig {

class LastResort {
 public:
  // Runs body() and returns its exit status; an exception that escapes it is
  // reported with report() and gives 1.
  template <class F>
  static int run(F&& body) noexcept {
    try {
      return std::forward<F>(body)();
    } catch (...) {
      return report(std::current_exception(), catchAddress());
    }
  }

  // "Exception <kind> in module <program> at <address>.\n<message>", the
  // address in eight hexadecimal digits and the message with the error box's
  // full-stop rule.
  static QString textFor(const QString& kind, const QString& program, std::uintptr_t address,
                         const QString& message);

  // The demangled type of the exception being handled ("dbf::EngineError").
  // REQUIRES: called inside a catch block.
  static QString currentKind();

  // Shows the box (or, with no application object to show it, writes the
  // text to standard error) and returns 1.
  static int report(const std::exception_ptr& error, std::uintptr_t address) noexcept;

 private:
  // The code address where run() caught the error, relative to the module
  // that holds it, so it matches the program file named beside it.
  static std::uintptr_t catchAddress() noexcept;
};

}  // namespace vtdig
