// Input events, host side: decode the wire text, encode INPUT records for
// Windows, inject into an X display with XTest. The X11 cases need DISPLAY
// (xvfb-run -a bench_input) and end each batch with a round trip, so their
// rate is what the server sustains, not only what the client can queue.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" bench_input [--benchmark_filter=...]

#include "platform/linux/x11_injector.h"
#include "platform/windows/windows_input_event.h"
#include "session/input_event.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

using namespace velmora;

namespace {

// Written out by hand, so what the decode cases measure doesn't depend on what encode produces.
const QString pointerText = QStringLiteral(R"({"t":"pointer","a":"move","x":0.4375,"y":0.61328125,"b":"left"})");
const QString keyText = QStringLiteral(R"({"t":"key","k":"delete","m":["ctrl","alt"]})");
const QString wheelText = QStringLiteral(R"({"t":"wheel","x":0.5,"y":0.5,"d":1.2})");

QString longText() {
    return encode(TextInputEvent{QString(2000, u'é')});
}

// The text is built by the caller, outside the timed loop. DoNotOptimize keeps the compiler from
// dropping a result nobody reads, and the item count makes the report show events per second.
void decodeBench(benchmark::State& state, const QString& text) {
    for (auto _ : state)
        benchmark::DoNotOptimize(decode(text));
    state.SetItemsProcessed(state.iterations());
}

void BM_Decode_Pointer(benchmark::State& s) {
    decodeBench(s, pointerText);
}
void BM_Decode_Key(benchmark::State& s) {
    decodeBench(s, keyText);
}
void BM_Decode_Text2000(benchmark::State& s) {
    decodeBench(s, longText());
}
void BM_Decode_Malformed(benchmark::State& s) {
    // Cut off before the closing brace, so this is not valid JSON and the case times the failure
    // path.
    decodeBench(s, QStringLiteral(R"({"t":"pointer","a":"move","x":"0.5")"));
}

void BM_Encode_Pointer(benchmark::State& state) {
    InputEvent e = PointerInput{PointerAction::move, 0.4375, 0.61328125, PointerButton::left};
    for (auto _ : state)
        benchmark::DoNotOptimize(encode(e));
    state.SetItemsProcessed(state.iterations());
}

// Wire text → INPUT records: what WindowsHost does per message, short of SendInput.
void windowsBench(benchmark::State& state, const QString& text) {
    // Built before the loop, so its set-up is not timed.
    win::WindowsInputEncoder encoder;
    encoder.area = win::AreaBounds{1920, 0, 1920, 1080, 0, 0, 3840, 1080};
    std::size_t records = 0;
    for (auto _ : state) {
        auto event = decode(text);
        // The result of decode is used without a check, so only well-formed texts may be passed
        // in.
        auto out = win::encode(encoder, *event);
        records += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    // An average that shows how far one event fans out: 100 events producing 400 records read as
    // 4.
    state.counters["records/event"] = double(records) / double(state.iterations());
}

void BM_Windows_Pointer(benchmark::State& s) {
    windowsBench(s, pointerText);
}
void BM_Windows_KeyCombo(benchmark::State& s) {
    windowsBench(s, keyText);
}
void BM_Windows_Wheel(benchmark::State& s) {
    windowsBench(s, wheelText);
}
void BM_Windows_Text2000(benchmark::State& s) {
    windowsBench(s, longText());
}

// One injector shared by the X11 cases and created on first use, so opening it is not timed.
// Without DISPLAY it stays null, and x11Bench then skips the case with an error instead of
// crashing.
std::unique_ptr<X11Injector>& injector() {
    static std::unique_ptr<X11Injector> instance;
    if (!instance && std::getenv("DISPLAY"))
        instance = std::make_unique<X11Injector>();
    return instance;
}

// Decode + inject, with a round trip every 256 events so the server keeps up.
void x11Bench(benchmark::State& state, const std::vector<QString>& texts) {
    auto& x = injector();
    if (!x) {
        state.SkipWithError("no DISPLAY");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state) {
        // Cycles through the texts; decoding is part of the measured time.
        auto event = decode(texts[i % texts.size()]);
        x->inject(*event, std::nullopt);
        // i counts events already injected, so the round trip comes after events 256, 512 and so
        // on.
        if (++i % 256 == 0)
            x->releaseAll();
    }
    // Covers the last batch of fewer than 256 events, so that the next case does not start behind
    // a queue.
    x->releaseAll();
    state.SetItemsProcessed(state.iterations());
}

std::vector<QString> moves() {
    std::vector<QString> out;
    // 64 points along a diagonal, for example (0.25, 0.75) at k = 16. Successive events differ, so
    // each one asks for a real move.
    for (int k = 0; k < 64; ++k)
        out.push_back(encode(PointerInput{PointerAction::move, k / 64.0, 1.0 - k / 64.0, PointerButton::left}));
    return out;
}

void BM_X11_PointerMove(benchmark::State& s) {
    x11Bench(s, moves());
}
void BM_X11_Click(benchmark::State& s) {
    // Down and up alternate, one per iteration, so an item in the report is half a click.
    x11Bench(s, {encode(PointerInput{PointerAction::down, 0.99, 0.99, PointerButton::left}),
                 encode(PointerInput{PointerAction::up, 0.99, 0.99, PointerButton::left})});
}
void BM_X11_Wheel(benchmark::State& s) {
    x11Bench(s, {wheelText});
}
void BM_X11_KeyCombo(benchmark::State& s) {
    x11Bench(s, {encode(KeyInput{QStringLiteral("f12"), {KeyModifier::ctrl, KeyModifier::shift}})});
}
void BM_X11_TextMapped(benchmark::State& s) {
    x11Bench(s, {encode(TextInputEvent{QStringLiteral("a")})});
}
void BM_X11_TextBorrowed(benchmark::State& s) {
    // Two characters take turns, so no event repeats the character just before it.
    x11Bench(s, {encode(TextInputEvent{QStringLiteral("é")}), encode(TextInputEvent{QStringLiteral("€")})});
}

} // namespace

BENCHMARK(BM_Decode_Pointer);
BENCHMARK(BM_Decode_Key);
BENCHMARK(BM_Decode_Text2000);
BENCHMARK(BM_Decode_Malformed);
BENCHMARK(BM_Encode_Pointer);
BENCHMARK(BM_Windows_Pointer);
BENCHMARK(BM_Windows_KeyCombo);
BENCHMARK(BM_Windows_Wheel);
BENCHMARK(BM_Windows_Text2000);
// The X11 cases go by wall-clock time: the X server works in another process, and waiting for its
// answer uses almost no CPU here, so CPU time would make the rate look too high.
BENCHMARK(BM_X11_PointerMove)->UseRealTime();
BENCHMARK(BM_X11_Click)->UseRealTime();
BENCHMARK(BM_X11_Wheel)->UseRealTime();
BENCHMARK(BM_X11_KeyCombo)->UseRealTime();
BENCHMARK(BM_X11_TextMapped)->UseRealTime();
BENCHMARK(BM_X11_TextBorrowed)->UseRealTime();

BENCHMARK_MAIN();
