#pragma once

#include <concepts>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace zorvik {

// The state of a value that is computed asynchronously: loading, failed or there.
// A reload keeps what was there before (data or error) and only raises the loading
// flag, so a screen that shows the old value while the new one is computed does not
// flicker; an error keeps the previous data as well.
template <typename T>
class AsyncValue {
public:
    // Nothing yet.
    static AsyncValue loading() {
        AsyncValue v;
        v.loading_ = true;
        return v;
    }
    static AsyncValue data(T value) {
        AsyncValue v;
        v.value_ = std::move(value);
        return v;
    }
    static AsyncValue error(std::exception_ptr error) {
        AsyncValue v;
        v.error_ = std::move(error);
        return v;
    }

    // The same content, marked as reloading.
    AsyncValue asLoading() const {
        AsyncValue v = *this;
        v.loading_ = true;
        return v;
    }
    // A finished failure that still carries the previous data.
    AsyncValue withError(std::exception_ptr error) const {
        AsyncValue v = *this;
        v.loading_ = false;
        v.error_ = std::move(error);
        return v;
    }

    // A computation is running (with or without previous content).
    bool isLoading() const { return loading_; }
    // Loading with previous data or a previous error.
    bool isReloading() const { return loading_ && (value_.has_value() || error_); }
    bool hasValue() const { return value_.has_value(); }
    bool hasError() const { return static_cast<bool>(error_); }

    // The latest data, or null.
    const T* valueOrNull() const { return value_ ? &*value_ : nullptr; }
    // The latest data; rethrows the error when there is none, throws
    // std::logic_error while nothing has arrived yet.
    const T& value() const {
        if (value_) return *value_;
        if (error_) std::rethrow_exception(error_);
        throw std::logic_error("AsyncValue has no value yet");
    }
    std::exception_ptr error() const { return error_; }

    // Picks one branch: the error if the last outcome was one, else the data (also
    // while it reloads), else loading.
    template <typename OnData, typename OnLoading, typename OnError>
    auto when(OnData&& onData, OnLoading&& onLoading, OnError&& onError) const {
        if (error_) return onError(error_);
        if (value_) return onData(*value_);
        return onLoading();
    }

#ifndef Q_MOC_RUN  // moc cannot parse requires-clauses
    friend bool operator==(const AsyncValue& a, const AsyncValue& b)
        requires std::equality_comparable<T>
    {
        return a.loading_ == b.loading_ && a.error_ == b.error_ && a.value_ == b.value_;
    }
#endif

private:
    std::optional<T> value_;
    std::exception_ptr error_;
    bool loading_ = false;
};

}  // namespace zorvik
