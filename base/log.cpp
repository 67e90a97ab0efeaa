/*
 * Turns exceptions into text and writes it behind a label, as one debug line in the "velmora"
 * category.
 */
#include "base/log.h"

#include "base/errors.h"

Q_LOGGING_CATEGORY(velmoraLog, "velmora")

namespace velmora {

QString describeException(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined behaviour, so null gives an empty text.
    if (!error)
        return {};
    try {
        // Rethrowing recovers the concrete type. The specific handlers stand before
        // std::exception, which would otherwise catch those types too.
        std::rethrow_exception(error);
    } catch (const AppException& e) {
        return e.message();
    } catch (const VelmoraError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("erreur inconnue");
    }
}

void logFailure(const QString& label, const QString& error) {
    qCDebug(velmoraLog).noquote() << label + QStringLiteral(" : ") + error;
}

void logFailure(const QString& label, const std::exception_ptr& error) {
    logFailure(label, describeException(error));
}

} // namespace velmora
