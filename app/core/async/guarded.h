#pragma once

// Nothing may escape a slot or a coroutine that nobody awaits: Qt's event loop is not
// exception-safe, and a coroutine's failure would otherwise vanish or end the
// process. These helpers catch at the top, print one line to stderr and carry on.
//
//   connect(button, &QPushButton::clicked, this, guarded("save", [this] { save(); }));
//   runDetached(refresh(), "refresh");   // a QCoro::Task<> started without awaiting it

#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace zorvik {

// Prints "zorvik: unhandled error in <where>: <text>" to stderr. Credentials inside
// addresses ("https://user:token@host") are masked; nothing else is added.
void reportUnhandled(const char* where, const std::exception_ptr& error) noexcept;

// The text with the secrets in the user information of every address replaced by
// "***" (url_rules::maskCredentials: login names stay).
QString maskCredentials(QString text);

// A callable that runs `f` with the arguments it gets and reports instead of throwing.
// It accepts exactly the argument lists `f` accepts, so that a signal connection
// hands over only as many arguments as `f` takes.
template <typename F>
auto guarded(const char* where, F f) {
    return [where, f = std::move(f)](auto&&... args) mutable noexcept
               requires std::is_invocable_v<F&, decltype(args)...> {
        try {
            std::invoke(f, std::forward<decltype(args)>(args)...);
        } catch (...) {
            reportUnhandled(where, std::current_exception());
        }
    };
}

// Runs the task to its end on its own; a failure is reported, never rethrown.
void runDetached(QCoro::Task<> task, const char* where);

}  // namespace zorvik
