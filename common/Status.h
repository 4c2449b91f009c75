// How the host, the linker and the tools say whether something could be done: a Status is
// done, or failed with the reason in plain words for a user; Expected<T> is a value, or the
// Status that says why there is none. The one convention for errors across the project: no
// empty-text successes, no out-parameters.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kestova {

class [[nodiscard]] Status {
  public:
    // Done.
    Status() = default;
    static Status failed(std::string why) {
        Status status;
        status.failed_ = true;
        status.why_ = std::move(why);
        return status;
    }

    bool ok() const { return !failed_; }
    const std::string& why() const { return why_; }

    // The same failure, said of `where`: "demo.ksc:4: drag pitch 10: no row ...".
    Status within(const std::string& where) const {
        Status status = *this;
        if (failed_) {
            status.why_ = where + ": " + why_;
        }
        return status;
    }

  private:
    bool failed_ = false;
    std::string why_;
};

template <typename T>
class [[nodiscard]] Expected {
  public:
    Expected(T held) : value_(std::move(held)) {}
    // A done Status carries no value: taken for one, it would pass for a success that has
    // nothing in it.
    Expected(Status failure)
        : status_(failure.ok() ? Status::failed("no value, and no reason given for it")
                               : std::move(failure)) {}

    bool ok() const { return status_.ok(); }
    const Status& status() const { return status_; }
    // Only when ok(): a missing value stops the program rather than being read.
    T& value() { return value_.value(); }
    const T& value() const { return value_.value(); }

  private:
    std::optional<T> value_;
    Status status_;
};

}  // namespace kestova
