#pragma once

// The debug log: Qt logging in category "velmora". A line is a French label,
// " : " and the error ("Capture : …"). Never pass a secret here.

#include <QLoggingCategory>
#include <QString>

#include <exception>

Q_DECLARE_LOGGING_CATEGORY(velmoraLog)

namespace velmora {

// The loggable text of an exception: the French message for an AppException,
// the message of the other kinds.
QString describeException(const std::exception_ptr& error);

// Writes "label : error" to the debug log ("Session", "Capture", "Son", …).
void logFailure(const QString& label, const QString& error);
void logFailure(const QString& label, const std::exception_ptr& error);

} // namespace velmora
