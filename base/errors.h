#pragma once

// Failures that reach the user carry a snake-case code; describeError turns
// it into the French sentence shown. The other failure kinds are typed.

#include <QByteArray>
#include <QString>

#include <exception>
#include <stdexcept>

namespace velmora {

// The French text for an error code; unknown codes get the fallback sentence.
QString describeError(const QString& code);

class AppException : public std::exception {
public:
    explicit AppException(QString code);
    const QString& code() const { return _code; }
    QString message() const { return describeError(_code); }
    QString toString() const { return message(); }
    const char* what() const noexcept override { return _what.constData(); }

private:
    QString _code;
    QByteArray _what;
};

// A failure with a message and no code: its text is for the debug log only.
class VelmoraError : public std::runtime_error {
public:
    explicit VelmoraError(const QString& message) : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// A file-system operation failed on a path.
class FileSystemError : public VelmoraError {
public:
    FileSystemError(const QString& message, const QString& path)
        : VelmoraError(message + QStringLiteral(" (") + path + QStringLiteral(")")), _path(path) {}
    const QString& path() const { return _path; }

private:
    QString _path;
};

// An operation was asked in a state that does not allow it.
class StateError : public VelmoraError {
public:
    using VelmoraError::VelmoraError;
};

// Text or bytes that do not have the expected format.
class FormatError : public VelmoraError {
public:
    using VelmoraError::VelmoraError;
};

// A value of the wrong type, typically a JSON member.
class TypeError : public VelmoraError {
public:
    using VelmoraError::VelmoraError;
};

} // namespace velmora
