#include "window/LastResort.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include "window/DispatchGuard.h"
#include "window/ErrorBox.h"

namespace vtdig {

QString LastResort::textFor(const QString& kind, const QString& program, std::uintptr_t address,
                            const QString& message) {
  return QStringLiteral("Exception %1 in module %2 at %3.\n%4")
      .arg(kind, program, QStringLiteral("%1").arg(static_cast<qulonglong>(address), 8, 16, QLatin1Char('0')).toUpper(),
           ErrorBox::textFor(message));
}

QString LastResort::currentKind() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) {
    return QStringLiteral("unknown");
  }
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                   &std::free);
  return QString::fromUtf8(status == 0 && name ? name.get() : type->name());
}

int LastResort::report(const std::exception_ptr& error, std::uintptr_t address) noexcept {
  try {
    QString kind;
    try {
      std::rethrow_exception(error);
    } catch (...) {
      kind = currentKind();
    }
    QString program = QStringLiteral("vtdig");
    if (QCoreApplication::instance() != nullptr) {
      program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    }
    const QString text = textFor(kind, program, address, DispatchGuard::messageOf(error));
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
      QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text, QMessageBox::Ok);
      box.exec();
    } else {
      std::fprintf(stderr, "Application Error\n%s\n", text.toLocal8Bit().constData());
    }
  } catch (...) {
    std::fputs("Application Error\n", stderr);
  }
  return 1;
}

__attribute__((noinline)) std::uintptr_t LastResort::catchAddress() noexcept {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(here), &info) != 0 && info.dli_fbase != nullptr) {
    return here - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  }
  return here;
}

}  // namespace vtdig
