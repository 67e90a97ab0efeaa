#include "ui/palette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

namespace velmora::ui {

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr Mat3 srgbToXyz{
    {{0.41233895, 0.35762064, 0.18051042}, {0.2126, 0.7152, 0.0722}, {0.01932141, 0.11916382, 0.95034478}}};
constexpr Mat3 xyzToSrgb{{{3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
                          {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
                          {0.05562093689691305, -0.20395524564742123, 1.0571799111220335}}};
constexpr Mat3 xyzToCam16Rgb{
    {{0.401288, 0.650173, -0.051461}, {-0.250268, 1.204414, 0.045854}, {-0.002079, 0.048952, 0.953127}}};
constexpr Mat3 cam16RgbToXyz{
    {{1.8620678, -1.0112547, 0.14918678}, {0.38752654, 0.62144744, -0.00897398}, {-0.0158415, -0.03412294, 1.0499644}}};
constexpr Vec3 whitePoint{95.047, 100.0, 108.883};

Vec3 times(const Mat3& m, const Vec3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

double radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

double sanitizeDegrees(double degrees) {
    degrees = std::fmod(degrees, 360.0);
    return degrees < 0 ? degrees + 360.0 : degrees;
}

double signum(double x) {
    return x < 0 ? -1.0 : (x > 0 ? 1.0 : 0.0);
}

double linearized(int channel) {
    const double normalized = channel / 255.0;
    return 100.0 * (normalized <= 0.040449936 ? normalized / 12.92 : std::pow((normalized + 0.055) / 1.055, 2.4));
}

int delinearized(double linear) {
    const double normalized = linear / 100.0;
    const double encoded =
        normalized <= 0.0031308 ? normalized * 12.92 : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return std::clamp(int(std::lround(encoded * 255.0)), 0, 255);
}

QRgb rgbFromXyz(const Vec3& xyz) {
    const Vec3 linear = times(xyzToSrgb, xyz);
    return qRgb(delinearized(linear[0]), delinearized(linear[1]), delinearized(linear[2]));
}

Vec3 xyzFromRgb(QRgb colour) {
    return times(srgbToXyz, {linearized(qRed(colour)), linearized(qGreen(colour)), linearized(qBlue(colour))});
}

constexpr double labEpsilon = 216.0 / 24389.0;
constexpr double labKappa = 24389.0 / 27.0;

double labF(double t) {
    return t > labEpsilon ? std::cbrt(t) : (labKappa * t + 16.0) / 116.0;
}

double labInvF(double ft) {
    const double cubed = ft * ft * ft;
    return cubed > labEpsilon ? cubed : (116.0 * ft - 16.0) / labKappa;
}

double lstarFromY(double y) {
    return 116.0 * labF(y / 100.0) - 16.0;
}

double yFromLstar(double lstar) {
    return 100.0 * labInvF((lstar + 16.0) / 116.0);
}

double lstarFromRgb(QRgb colour) {
    return lstarFromY(xyzFromRgb(colour)[1]);
}

// A grey of the given L*.
QRgb rgbFromLstar(double lstar) {
    const double y = yFromLstar(lstar);
    return rgbFromXyz({y * whitePoint[0] / 100.0, y, y * whitePoint[2] / 100.0});
}

// The standard viewing conditions: D65, 200/π · Y(L* 50)/100 cd/m², a
// background of L* 50, the average surround, no discounting.
struct Viewing {
    double n, aw, nbb, ncb, c, nc, fl, flRoot, z;
    Vec3 rgbD;

    static const Viewing& standard() {
        static const Viewing viewing = [] {
            Viewing v{};
            const double adaptingLuminance = 200.0 / std::numbers::pi * yFromLstar(50.0) / 100.0;
            const double surround = 2.0;
            const Vec3 rgbW = times(xyzToCam16Rgb, whitePoint);
            const double f = 0.8 + surround / 10.0;
            v.c = f >= 0.9 ? std::lerp(0.59, 0.69, (f - 0.9) * 10.0) : std::lerp(0.525, 0.59, (f - 0.8) * 10.0);
            double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
            d = std::clamp(d, 0.0, 1.0);
            v.nc = f;
            for (int i = 0; i < 3; ++i)
                v.rgbD[i] = d * (100.0 / rgbW[i]) + 1.0 - d;
            const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
            const double k4 = k * k * k * k;
            const double k4F = 1.0 - k4;
            v.fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
            v.flRoot = std::pow(v.fl, 0.25);
            v.n = yFromLstar(50.0) / whitePoint[1];
            v.z = 1.48 + std::sqrt(v.n);
            v.nbb = 0.725 / std::pow(v.n, 0.2);
            v.ncb = v.nbb;
            Vec3 rgbA;
            for (int i = 0; i < 3; ++i) {
                const double factor = std::pow(v.fl * v.rgbD[i] * rgbW[i] / 100.0, 0.42);
                rgbA[i] = 400.0 * factor / (factor + 27.13);
            }
            v.aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * v.nbb;
            return v;
        }();
        return viewing;
    }
};

// A colour in CAM16, with the CAM16-UCS coordinates for distances.
struct Cam16 {
    double hue, chroma, j;
    double jstar, astar, bstar;

    static Cam16 fromJch(double j, double chroma, double hue) {
        const Viewing& v = Viewing::standard();
        const double m = chroma * v.flRoot;
        const double hueRadians = radians(hue);
        const double jstar = (1.0 + 100.0 * 0.007) * j / (1.0 + 0.007 * j);
        const double mstar = 1.0 / 0.0228 * std::log1p(0.0228 * m);
        return {hue, chroma, j, jstar, mstar * std::cos(hueRadians), mstar * std::sin(hueRadians)};
    }

    static Cam16 fromRgb(QRgb colour) {
        const Viewing& v = Viewing::standard();
        const Vec3 cone = times(xyzToCam16Rgb, xyzFromRgb(colour));
        Vec3 adapted;
        for (int i = 0; i < 3; ++i) {
            const double discounted = v.rgbD[i] * cone[i];
            const double factor = std::pow(v.fl * std::abs(discounted) / 100.0, 0.42);
            adapted[i] = signum(discounted) * 400.0 * factor / (factor + 27.13);
        }
        const auto [rA, gA, bA] = adapted;
        const double a = (11.0 * rA - 12.0 * gA + bA) / 11.0;
        const double b = (rA + gA - 2.0 * bA) / 9.0;
        const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
        const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;
        const double hue = sanitizeDegrees(std::atan2(b, a) * 180.0 / std::numbers::pi);
        const double ac = p2 * v.nbb;
        const double j = 100.0 * std::pow(ac / v.aw, v.c * v.z);
        const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
        const double eHue = 0.25 * (std::cos(radians(huePrime) + 2.0) + 3.8);
        const double p1 = 50000.0 / 13.0 * eHue * v.nc * v.ncb;
        const double t = p1 * std::hypot(a, b) / (u + 0.305);
        const double alpha = std::pow(1.64 - std::pow(0.29, v.n), 0.73) * std::pow(t, 0.9);
        return fromJch(j, alpha * std::sqrt(j / 100.0), hue);
    }

    // The nearest sRGB colour (clipped).
    QRgb rgb() const {
        const Viewing& v = Viewing::standard();
        const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
        const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, v.n), 0.73), 1.0 / 0.9);
        const double hueRadians = radians(hue);
        const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
        const double ac = v.aw * std::pow(j / 100.0, 1.0 / v.c / v.z);
        const double p1 = eHue * (50000.0 / 13.0) * v.nc * v.ncb;
        const double p2 = ac / v.nbb;
        const double hSin = std::sin(hueRadians), hCos = std::cos(hueRadians);
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos, b = gamma * hSin;
        const Vec3 adapted{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0, (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                           (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
        Vec3 cone;
        for (int i = 0; i < 3; ++i) {
            const double base = std::max(0.0, 27.13 * std::abs(adapted[i]) / (400.0 - std::abs(adapted[i])));
            cone[i] = signum(adapted[i]) * (100.0 / v.fl) * std::pow(base, 1.0 / 0.42) / v.rgbD[i];
        }
        return rgbFromXyz(times(cam16RgbToXyz, cone));
    }

    double distance(const Cam16& other) const {
        const double dJ = jstar - other.jstar, dA = astar - other.astar, dB = bstar - other.bstar;
        return 1.41 * std::pow(std::sqrt(dJ * dJ + dA * dA + dB * dB), 0.63);
    }
};

// The colour of the hue and chroma whose clipped form has the tone, by a
// search along CAM16 lightness; none when no candidate is close enough.
std::optional<Cam16> findByJ(double hue, double chroma, double tone) {
    double low = 0.0, high = 100.0;
    double bestDl = 1000.0, bestDe = 1000.0;
    std::optional<Cam16> best;
    while (std::abs(low - high) > 0.01) {
        const double mid = low + (high - low) / 2.0;
        const QRgb clipped = Cam16::fromJch(mid, chroma, hue).rgb();
        const double clippedLstar = lstarFromRgb(clipped);
        const double dL = std::abs(tone - clippedLstar);
        if (dL < 0.2) {
            const Cam16 cam = Cam16::fromRgb(clipped);
            const double dE = cam.distance(Cam16::fromJch(cam.j, cam.chroma, hue));
            if (dE <= 1.0 && dE <= bestDe) {
                bestDl = dL;
                bestDe = dE;
                best = cam;
            }
        }
        if (bestDl == 0.0 && bestDe == 0.0)
            break;
        if (clippedLstar < tone)
            low = mid;
        else
            high = mid;
    }
    return best;
}

} // namespace

QRgb hctColour(double hue, double chroma, double tone) {
    if (chroma < 1.0 || std::round(tone) <= 0.0 || std::round(tone) >= 100.0)
        return rgbFromLstar(tone);
    hue = sanitizeDegrees(hue);
    // The highest chroma, down to the gamut's edge, that has a colour at this tone.
    double high = chroma, mid = chroma, low = 0.0;
    bool first = true;
    std::optional<Cam16> answer;
    while (std::abs(low - high) >= 0.4) {
        const std::optional<Cam16> possible = findByJ(hue, mid, tone);
        if (first) {
            if (possible)
                return possible->rgb();
            first = false;
        } else if (possible) {
            answer = possible;
            low = mid;
        } else {
            high = mid;
        }
        mid = low + (high - low) / 2.0;
    }
    return answer ? answer->rgb() : rgbFromLstar(tone);
}

HueChroma hueChroma(QRgb colour) {
    const Cam16 cam = Cam16::fromRgb(colour);
    return {cam.hue, cam.chroma};
}

Scheme schemeFromSeed(QRgb seed, bool dark) {
    const HueChroma core = hueChroma(seed);
    const auto primary = [&](double tone) { return hctColour(core.hue, std::max(48.0, core.chroma), tone); };
    const auto secondary = [&](double tone) { return hctColour(core.hue, 16.0, tone); };
    const auto tertiary = [&](double tone) { return hctColour(core.hue + 60.0, 24.0, tone); };
    const auto neutral = [&](double tone) { return hctColour(core.hue, 4.0, tone); };
    const auto neutralVariant = [&](double tone) { return hctColour(core.hue, 8.0, tone); };
    const auto error = [](double tone) { return hctColour(25.0, 84.0, tone); };
    if (!dark)
        return {primary(40),        primary(100),       primary(90),        primary(10),        secondary(40),
                secondary(100),     secondary(90),      secondary(10),      tertiary(40),       tertiary(100),
                tertiary(90),       tertiary(10),       error(40),          error(100),         error(90),
                error(10),          neutral(99),        neutral(10),        neutral(99),        neutral(10),
                neutralVariant(90), neutralVariant(30), neutralVariant(50), neutralVariant(80), neutral(20),
                neutral(95),        primary(80)};
    return {primary(80),        primary(20),        primary(30),        primary(90),        secondary(80),
            secondary(20),      secondary(30),      secondary(90),      tertiary(80),       tertiary(20),
            tertiary(30),       tertiary(90),       error(80),          error(20),          error(30),
            error(90),          neutral(10),        neutral(90),        neutral(10),        neutral(90),
            neutralVariant(30), neutralVariant(80), neutralVariant(60), neutralVariant(30), neutral(90),
            neutral(20),        primary(40)};
}

} // namespace velmora::ui
