/*
 * Keeps an error as a chain of immutable nodes that the lookups walk from the outermost inwards.
 */
#include "pkg/util/error.h"

namespace util {

struct Error::Rep {
  std::string message;
  Error cause;
  ErrorKind kind = ErrorKind::kOther;
  int64_t code = 0;
};

Error Error::New(std::string message, ErrorKind kind, int64_t code) {
  return Error(std::make_shared<const Rep>(Rep{std::move(message), Error(), kind, code}));
}

const std::string& Error::message() const {
  // Static, so the returned reference outlives the call when there is no Rep.
  static const std::string empty;
  return rep_ ? rep_->message : empty;
}

Error Error::cause() const { return rep_ ? rep_->cause : Error(); }

ErrorKind Error::kind() const {
  for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.rep_.get()) {
    if (r->kind != ErrorKind::kOther) return r->kind;
  }
  return ErrorKind::kOther;
}

int64_t Error::code() const {
  for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.rep_.get()) {
    if (r->code != 0) return r->code;
  }
  return 0;
}

Error Wrap(const Error& cause, std::string context) {
  // An empty cause still yields an error, with the context alone as its message.
  if (!cause) return Error::New(std::move(context));
  std::string message = std::move(context);
  message += ": ";
  message += cause.message();
  // Kind and code stay at their defaults, so lookups pass on to the cause.
  return Error(std::make_shared<const Error::Rep>(Error::Rep{std::move(message), cause}));
}

}  // namespace util
