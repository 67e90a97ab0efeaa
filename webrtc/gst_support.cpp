#include "webrtc/gst_support.h"

#include <QFuture>
#include <QPromise>
#include <qcoro/qcorofuture.h>

namespace velmora::webrtc::detail {

namespace {

struct PromiseContext {
    QPromise<std::shared_ptr<GstStructure>> promise;
    std::atomic<bool> done{false};
    GstPromiseResult result = GST_PROMISE_RESULT_PENDING;
};

void onPromiseChanged(GstPromise* promise, gpointer data) {
    auto* context = static_cast<PromiseContext*>(data);
    context->result = gst_promise_wait(promise);
    std::shared_ptr<GstStructure> reply;
    if (context->result == GST_PROMISE_RESULT_REPLIED) {
        if (const GstStructure* s = gst_promise_get_reply(promise))
            reply.reset(gst_structure_copy(s), gst_structure_free);
    }
    context->promise.addResult(reply);
    context->promise.finish();
    context->done = true;
}

void freeContext(gpointer data) {
    auto* context = static_cast<PromiseContext*>(data);
    if (!context->done)
        context->promise.finish();
    delete context;
}

} // namespace

QCoro::Task<std::shared_ptr<GstStructure>> awaitPromise(std::function<void(GstPromise*)> start, QString what) {
    auto* context = new PromiseContext;
    context->promise.start();
    QFuture<std::shared_ptr<GstStructure>> future = context->promise.future();
    GstPromise* promise = gst_promise_new_with_change_func(onPromiseChanged, context, freeContext);
    start(promise);
    gst_promise_unref(promise);
    co_await future;
    if (future.resultCount() == 0)
        throw VelmoraError(what + QStringLiteral(" : interrompu"));
    std::shared_ptr<GstStructure> reply = future.result();
    if (reply && gst_structure_has_field(reply.get(), "error")) {
        GError* error = nullptr;
        gst_structure_get(reply.get(), "error", G_TYPE_ERROR, &error, nullptr);
        raise(what, error);
    }
    co_return reply;
}

GstElement* makeElement(const char* factory, const char* name) {
    GstElement* element = gst_element_factory_make(factory, name);
    if (!element)
        throw VelmoraError(QStringLiteral("élément GStreamer absent : ") + QString::fromLatin1(factory));
    return element;
}

void addAndLink(GstBin* bin, std::initializer_list<GstElement*> elements) {
    GstElement* previous = nullptr;
    for (GstElement* element : elements) {
        gst_bin_add(bin, element);
        if (previous && !gst_element_link(previous, element))
            throw VelmoraError(QStringLiteral("liaison impossible : ") + fromGChar(GST_ELEMENT_NAME(previous)) +
                               QStringLiteral(" → ") + fromGChar(GST_ELEMENT_NAME(element)));
        previous = element;
    }
}

QString fromGChar(const gchar* text) {
    return text ? QString::fromUtf8(text) : QString();
}

void raise(const QString& what, GError* error) {
    QString message = error ? fromGChar(error->message) : QStringLiteral("erreur inconnue");
    if (error)
        g_error_free(error);
    throw VelmoraError(what + QStringLiteral(" : ") + message);
}

} // namespace velmora::webrtc::detail
