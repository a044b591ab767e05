#pragma once

#include <stdexcept>
#include <string>

// Errors raised by the core. what() is the message the user sees, without a
// closing period: the application shell adds that when it shows the message.

class EQuorvaneError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The list file could not be created or opened for writing.
class EFCreateError : public EQuorvaneError {
public:
    using EQuorvaneError::EQuorvaneError;
};

// The list file could not be opened or read.
class EFOpenError : public EQuorvaneError {
public:
    using EQuorvaneError::EQuorvaneError;
};

// Writing the list file stored less than the whole text.
class EWriteError : public EQuorvaneError {
public:
    using EQuorvaneError::EQuorvaneError;
};
