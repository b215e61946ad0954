#include "zt_awb_tuning_model.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace zt_awb_model {

Xy Planck(double t) {
    const double u = 1e3 / t;
    const double x = t <= 4000.0 ? ((-0.2661239 * u - 0.2343589) * u + 0.8776956) * u + 0.179910
                                 : ((-3.0258469 * u + 2.1070379) * u + 0.2226347) * u + 0.240390;
    double y;
    if (t <= 2222.0) {
        y = ((-1.1063814 * x - 1.34811020) * x + 2.18555832) * x - 0.20219683;
    } else if (t <= 4000.0) {
        y = ((-0.9549476 * x - 1.37418593) * x + 2.09137015) * x - 0.16748867;
    } else {
        y = ((3.0817580 * x - 5.87338670) * x + 3.75112997) * x - 0.37001483;
    }
    return {x, y};
}

const std::vector<NamedLight>& TestIlluminants() {
    static const std::vector<NamedLight> lights = {
        {"A", kIlluminantA},     {"3000K", Planck(3000.0)}, {"4000K", Planck(4000.0)}, {"D50", kIlluminantD50},
        {"D65", kIlluminantD65}, {"D75", kIlluminantD75},   {"9000K", Planck(9000.0)}};
    return lights;
}

double PlanckY(double x) {
    if (x >= Planck(2222.0).x) return ((-1.1063814 * x - 1.34811020) * x + 2.18555832) * x - 0.20219683;
    if (x >= Planck(4000.0).x) return ((-0.9549476 * x - 1.37418593) * x + 2.09137015) * x - 0.16748867;
    return ((3.0817580 * x - 5.87338670) * x + 3.75112997) * x - 0.37001483;
}

void Multiply(const Mat3 a, const Mat3 b, Mat3 out) {
    double r[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    }
    for (int i = 0; i < 9; ++i) out[i] = r[i];
}

void Invert(const Mat3 m, Mat3 out) {
    const double c0 = m[4] * m[8] - m[5] * m[7];
    const double c1 = m[5] * m[6] - m[3] * m[8];
    const double c2 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
    const double r[9] = {c0, m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                         c1, m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                         c2, m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    for (int i = 0; i < 9; ++i) out[i] = r[i] / det;
}

namespace {

void MulVec(const Mat3 m, const Vec3 v, Vec3 out) {
    double r[3];
    for (int i = 0; i < 3; ++i) r[i] = m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2];
    for (int i = 0; i < 3; ++i) out[i] = r[i];
}

// Two unknowns of a 2 x 2 system by Cramer's rule.
void Solve2(double a11, double a12, double a21, double a22, double b1, double b2, double* u, double* v) {
    const double det = a11 * a22 - a12 * a21;
    *u = (b1 * a22 - a12 * b2) / det;
    *v = (a11 * b2 - a21 * b1) / det;
}

}  // namespace

void SrgbToXyz(Mat3 out) {
    // Columns: the primaries (0.64, 0.33), (0.30, 0.60), (0.15, 0.06) as XYZ
    // with Y = 1, scaled so that (1, 1, 1) is the D65 white (0.3127, 0.3290).
    const Xy p[3] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
    Mat3 m;
    for (int j = 0; j < 3; ++j) {
        m[j] = p[j].x / p[j].y;
        m[3 + j] = 1.0;
        m[6 + j] = (1.0 - p[j].x - p[j].y) / p[j].y;
    }
    const Vec3 white = {0.3127 / 0.3290, 1.0, (1.0 - 0.3127 - 0.3290) / 0.3290};
    Mat3 inv;
    Invert(m, inv);
    Vec3 s;
    MulVec(inv, white, s);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out[3 * i + j] = m[3 * i + j] * s[j];
    }
}

void XyzToSrgb(Mat3 out) {
    Mat3 m;
    SrgbToXyz(m);
    Invert(m, out);
}

void WhiteOf(Xy c, Vec3 out) {
    Mat3 inv;
    XyzToSrgb(inv);
    const Vec3 xyz = {c.x / c.y, 1.0, (1.0 - c.x - c.y) / c.y};
    MulVec(inv, xyz, out);
}

void Crosstalk(Mat3 out) {
    // Red row (r, g, 0) and blue row (0, g, b): each meets its ratio to green
    // under D65 and under A, two equations for its two unknowns.
    Vec3 d, a;
    WhiteOf(kIlluminantD65, d);
    WhiteOf(kIlluminantA, a);
    double rr, rg, bg, bb;
    Solve2(d[0], d[1], a[0], a[1], kDaylightRg * d[1], kARg * a[1], &rr, &rg);
    Solve2(d[1], d[2], a[1], a[2], kDaylightBg * d[1], kABg * a[1], &bg, &bb);
    const double c[9] = {rr, rg, 0.0, 0.0, 1.0, 0.0, 0.0, bg, bb};
    for (int i = 0; i < 9; ++i) out[i] = c[i];
}

void ModuleCrosstalk(Mat3 out) {
    Crosstalk(out);
    out[1] += 0.01;
    for (int k = 0; k < 3; ++k) {
        out[k] *= 1.08;
        out[6 + k] *= 0.94;
    }
}

void ModuleResponseOf(Xy c, Vec3 out) {
    Mat3 m;
    Vec3 w;
    ModuleCrosstalk(m);
    WhiteOf(c, w);
    MulVec(m, w, out);
}

void SensorToXyz(Mat3 out) {
    Mat3 m, c, ci;
    SrgbToXyz(m);
    Crosstalk(c);
    Invert(c, ci);
    Multiply(m, ci, out);
}

void ResponseOf(Xy c, Vec3 out) {
    Vec3 w;
    WhiteOf(c, w);
    Mat3 ct;
    Crosstalk(ct);
    MulVec(ct, w, out);
}

void GoldenGains(Xy c, Vec3 out) {
    Vec3 r;
    ResponseOf(c, r);
    out[0] = r[1] / r[0];
    out[1] = 1.0;
    out[2] = r[1] / r[2];
}

namespace {

// ---- the generated tables ----

constexpr int kColumns = 120;
constexpr int kRows = 96;
constexpr double kMapStart = 0.25;
constexpr double kCell = 1.0 / 400.0;

// The white bands: a core around the locus between two temperatures, with a
// ring on each side ("192" on the green side, "128" on the magenta side).
// Offsets are vertical distances from the locus at the same x.
struct Band {
    double t_low, t_high;          // kelvin
    double core_up, core_down;     // core edges above and below the locus
    double ring_up, ring_down;     // ring widths beyond the core edges
    double ring_x;                 // ring beyond the core's temperature ends, in x
};
// Indoor: wide enough on the green side for shade-lit foliage to be judged,
// narrow on the magenta side, where no common light lies but warm stone and
// brick under cool light do (a wide side leans the estimate warm); the hot
// end reaches 15000 K so that shade and overcast whites are judged.
constexpr Band kIndoor = {2300.0, 15000.0, 0.020, 0.007, 0.009, 0.004, 0.012};
// Outdoor: narrow, from low sun to daylight shade. The warm part is for bright
// warm light (low sun, strong tungsten); the tracking ends narrow it toward
// daylight as the scene gets brighter.
constexpr Band kOutdoor = {2800.0, 10000.0, 0.007, 0.007, 0.004, 0.005, 0.008};

// 0 outside, 3 core, 1 ring above, 2 ring below, for one point.
int BandClass(const Band& b, double x, double y) {
    const double x_hot = Planck(b.t_high).x;
    const double x_warm = Planck(b.t_low).x;
    const double d = y - PlanckY(x);
    if (x >= x_hot && x <= x_warm && d <= b.core_up && d >= -b.core_down) return 3;
    if (x >= x_hot - b.ring_x && x <= x_warm + b.ring_x && d <= b.core_up + b.ring_up &&
        d >= -b.core_down - b.ring_down) {
        return d >= 0.0 ? 1 : 2;
    }
    return 0;
}

// A cell takes the core when any of its 5 x 5 sample points is in the core,
// else the ring any sample is in (the one of its centre first).
int CellClass(const Band& b, int row, int column) {
    int ring = 0;
    for (int i = 0; i <= 4; ++i) {
        for (int j = 0; j <= 4; ++j) {
            const double x = kMapStart + (column + j * 0.25) * kCell;
            const double y = kMapStart + (row + i * 0.25) * kCell;
            const int c = BandClass(b, x, y);
            if (c == 3) return 3;
            if (c != 0 && ring == 0) ring = c;
        }
    }
    const int centre = BandClass(b, kMapStart + (column + 0.5) * kCell, kMapStart + (row + 0.5) * kCell);
    return centre == 1 || centre == 2 ? centre : ring;
}

double CellX(int column) { return kMapStart + (column + 0.5) * kCell; }
double CellY(int row) { return kMapStart + (row + 0.5) * kCell; }

// The product's default colour offsets by map range (the slots the wrap loads).
const std::vector<RegionOffset> kWhiteOffsets[2] = {
    {{2, 3, -0.018, -0.003}, {2, 1, -0.030, 0.000}, {2, 2, -0.045, 0.002},
     {6, 3, -0.013, -0.052}, {6, 1, -0.018, -0.072}, {6, 2, -0.023, -0.092}},
    {{2, 3, -0.012, -0.010}, {2, 1, -0.021, -0.015}, {2, 2, -0.037, -0.026},
     {6, 3, -0.032, -0.077}, {6, 1, -0.041, -0.102}, {6, 2, -0.050, -0.132}}};
const std::vector<RegionOffset> kExtendOffsets[2] = {
    {{0, 1, -0.063, -0.009}, {0, 2, -0.014, -0.002}, {0, 3, -0.012, -0.017},
     {4, 2, -0.008, -0.003},
     {6, 1, -0.026, -0.004}, {6, 2, -0.075, -0.033}, {6, 3, -0.039, -0.005},
     {2, 1, -0.028, -0.018}, {2, 2, -0.045, -0.034}, {2, 3, -0.018, -0.009}},
    {{0, 1, 0.002, 0.022}, {0, 2, -0.056, -0.010}, {0, 3, -0.018, 0.014},
     {4, 1, 0.024, 0.023}, {4, 2, -0.058, 0.007}, {4, 3, 0.016, 0.016},
     {6, 1, 0.017, -0.008}, {6, 2, -0.043, -0.008}, {6, 3, 0.003, -0.023},
     {2, 1, -0.055, -0.092}, {2, 2, -0.067, -0.121}, {2, 3, -0.043, -0.066}}};

constexpr double kRegionRadius = 0.006;

struct Maps {
    std::vector<uint8_t> white[2];
    std::vector<uint8_t> extend[2];
};

// Places a disc for each offset: on the far side of a locus point from where
// the offset points, as near as it can be without touching a white band, a
// ring or another region of the same map, and where the offset brings its
// centre nearer the locus.
// On the white map plane C lies beyond the warm end of the bands and plane A
// above them; extended regions may sit anywhere around the bands.
void PlaceRegions(std::vector<uint8_t>& map, const std::vector<uint8_t>& bands,
                  const std::vector<RegionOffset>& offsets, bool white_map) {
    static const std::vector<double> kAround = {2300.0, 2856.0, 3500.0, 4500.0, 5500.0, 6500.0, 8000.0, 10000.0};
    static const std::vector<double> kWarmEnd = {2300.0};
    static const std::vector<double> kGreenSide = {3500.0, 4500.0, 5500.0, 6500.0};
    std::vector<uint8_t> used(map.size(), 0);
    for (const RegionOffset& o : offsets) {
        const std::vector<double>& anchors = !white_map ? kAround : o.shift == 2 ? kWarmEnd : kGreenSide;
        const double len = std::sqrt(o.x * o.x + o.y * o.y);
        bool placed = false;
        double best_d = 1e9;
        double best_x = 0.0, best_y = 0.0;
        for (double anchor : anchors) {
            const Xy l = Planck(anchor);
            for (double d = 0.6 * len; d < 0.2; d += 0.0005) {
                const double cx = l.x - d * o.x / len;
                const double cy = l.y - d * o.y / len;
                if (cx - kRegionRadius < kMapStart || cy - kRegionRadius < kMapStart ||
                    cx + kRegionRadius > kMapStart + 116 * kCell || cy + kRegionRadius > kMapStart + kRows * kCell) {
                    break;
                }
                bool clear = true;
                const int r0 = static_cast<int>((cy - kMapStart) / kCell) - 3;
                const int c0 = static_cast<int>((cx - kMapStart) / kCell) - 3;
                for (int r = r0 < 0 ? 0 : r0; r < r0 + 7 && r < kRows && clear; ++r) {
                    for (int c = c0 < 0 ? 0 : c0; c < c0 + 7 && c < kColumns && clear; ++c) {
                        const double dx = CellX(c) - cx, dy = CellY(r) - cy;
                        if (dx * dx + dy * dy > kRegionRadius * kRegionRadius) continue;
                        if (bands[r * kColumns + c] != 0 || used[r * kColumns + c] != 0) clear = false;
                    }
                }
                if (!clear) continue;
                if (LocusDistance(cx + o.x, cy + o.y) >= LocusDistance(cx, cy)) break;
                if (d < best_d) {
                    best_d = d;
                    best_x = cx;
                    best_y = cy;
                    placed = true;
                }
                break;
            }
        }
        if (!placed) throw std::runtime_error("no room for a colour-offset region");
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                const double dx = CellX(c) - best_x, dy = CellY(r) - best_y;
                if (dx * dx + dy * dy > kRegionRadius * kRegionRadius) continue;
                map[r * kColumns + c] = static_cast<uint8_t>(map[r * kColumns + c] | (o.value << o.shift));
                used[r * kColumns + c] = 1;
            }
        }
    }
}

Maps MakeMaps() {
    Maps m;
    std::vector<uint8_t> bands(kRows * kColumns, 0);
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            // Plane D indoor, plane B outdoor.
            bands[r * kColumns + c] =
                static_cast<uint8_t>(CellClass(kIndoor, r, c) | (CellClass(kOutdoor, r, c) << 4));
        }
    }
    for (int range = 0; range < 2; ++range) {
        m.white[range] = bands;
        PlaceRegions(m.white[range], bands, kWhiteOffsets[range], true);
        m.extend[range].assign(bands.size(), 0);
        PlaceRegions(m.extend[range], bands, kExtendOffsets[range], false);
    }
    return m;
}

// A table value v stands for 0.25 + v / 1024; the table cannot go below 0.25
// (the lower edge does so only near 15000 K).
uint16_t Code(double c) {
    const double v = std::floor((c - 0.25) * 1024.0 + 0.5);
    return static_cast<uint16_t>(v < 0.0 ? 0.0 : v > 65535.0 ? 65535.0 : v);
}

// Long colour-temperature table: four lines of 264 entries from 1900 K in
// 50 K steps, 263 entries apart; a shared entry holds the next line's first.
// Lines 0 and 1: 0.020 above and 0.018 below the locus, the indoor span the
// temperature is read over; lines 2 and 3: the outdoor core's edges. The
// engine takes the middle of a pair as the locus, so each pair stays about
// even around it (the indoor core itself is narrower on the magenta side).
std::vector<uint16_t> MakeCTempTable() {
    const double edge[4] = {0.020, -0.018, kOutdoor.core_up, -kOutdoor.core_down};
    std::vector<uint16_t> t(2 * 1052, 0);
    for (int line = 3; line >= 0; --line) {
        const int entries = line == 3 ? 263 : 264;
        for (int i = 0; i < entries; ++i) {
            const int at = line * 263 + i;
            if (i == 263) continue;  // the next line's first entry
            const Xy p = Planck(1900.0 + 50.0 * i);
            const double x = p.x;
            const double y = p.y + edge[line];
            t[2 * at] = Code(x);
            t[2 * at + 1] = Code(y);
        }
    }
    return t;
}

int32_t Fix(double v) { return static_cast<int32_t>(std::floor(v * 65536.0 + 0.5)); }

// Colour sources: 15 temperatures evenly spaced in reciprocal temperature,
// alternately `offset` above and below the locus, each with its golden gains
// and the matrix from white-balanced sensor RGB to linear sRGB that renders
// its white neutral (rows sum to 1).
std::vector<int32_t> MakeColorSources(double t_low, double t_high, double offset) {
    std::vector<int32_t> out;
    Mat3 c, ci;
    Crosstalk(c);
    Invert(c, ci);
    for (int i = 0; i < 15; ++i) {
        const double mired = 1e6 / t_low + (1e6 / t_high - 1e6 / t_low) * i / 14.0;
        const Xy l = Planck(1e6 / mired);
        const Xy s = {l.x, l.y + (i % 2 == 0 ? offset : -offset)};
        Vec3 g, w;
        GoldenGains(s, g);
        WhiteOf(s, w);
        Vec3 resp;
        ResponseOf(s, resp);
        out.push_back(Fix(s.x));
        out.push_back(Fix(s.y));
        for (int k = 0; k < 3; ++k) out.push_back(Fix(g[k]));
        for (int r = 0; r < 3; ++r) {
            int32_t row[3];
            for (int k = 0; k < 3; ++k) row[k] = Fix(resp[1] / w[r] * ci[3 * r + k] / g[k]);
            // The diagonal takes the rounding so that the row sums to 1.0 exactly.
            row[r] = 65536 - (row[0] + row[1] + row[2] - row[r]);
            for (int k = 0; k < 3; ++k) out.push_back(row[k]);
        }
    }
    return out;
}

// X-coordinate weights: 40 entries by x from 0.25 in steps of 1/128. Each
// table is 1.0 up to a knee and falls smoothly (smoothstep over 0.04 in x) to
// a floor beyond it, so that warm blocks count less when the scene's light is
// cooler; a knee of 0 gives the flat table.
std::vector<int32_t> MakeXTable(double knee, double floor_weight) {
    std::vector<int32_t> t;
    for (int i = 0; i < 40; ++i) {
        const double x = 0.25 + i / 128.0;
        double w = 1.0;
        if (knee > 0.0 && x > knee) {
            double s = (x - knee) / 0.04;
            if (s > 1.0) s = 1.0;
            s = s * s * (3.0 - 2.0 * s);
            w = 1.0 - (1.0 - floor_weight) * s;
        }
        t.push_back(Fix(w));
    }
    return t;
}

void Emit(std::string& out, const char* text) { out += text; }

// The flash frame's X-table knee: warm blocks beyond a mix of the flash and
// tungsten light count half.
constexpr double kLedXKnee = 0.42;

template <typename T>
void EmitArray(std::string& out, const char* decl, const std::vector<T>& v, int per_line) {
    out += decl;
    out += " = {";
    char buf[32];
    for (size_t i = 0; i < v.size(); ++i) {
        if (i % per_line == 0) out += "\n   ";
        std::snprintf(buf, sizeof buf, " %lld,", static_cast<long long>(v[i]));
        out += buf;
    }
    out += "\n};\n\n";
}

// The light-ratio data of the flash mix ratio.
void EmitLightRatio(std::string& s) {
    std::vector<int32_t> v;
    v.push_back(Fix(kLightRatioPreTerm));
    v.push_back(Fix(kLightRatioCapTerm));
    for (int r = 0; r < kLightRatioRows; ++r) {
        for (int c = 0; c < kLightRatioColumns; ++c) v.push_back(Fix(LightRatioBaseWeight(r, c)));
    }
    for (int i = 0; i <= 32; ++i) v.push_back(Fix(LightRatioCurve(i / 32.0)));
    for (int k = 0; k < 20; ++k) v.push_back(Fix(LightRatioBrightness(k - 8.0)));
    Emit(s,
         "// Light ratio of the flash frames: the flash terms of the pre-flash and the\n"
         "// capture (the main flash fires four times the pre-flash's light), base\n"
         "// weights of the 64 x 48 blocks (1/16 at the centre, 1/32 in the corners:\n"
         "// 1 - (dx^2 + dy^2) / 4 with dx, dy the block's offset over the half grid),\n"
         "// the ratio curve at 0, 1/32, ... 1.0 (r + 0.05 r (1 - r)) and the\n"
         "// brightness curve at BV -8 to +11 (1.0 up to BV 3, down to 0.3 at BV 10 and\n"
         "// on): the flash's share is capped in bright scenes.\n");
    EmitArray(s, "const int32_t gtZtAwbLightRatio[3127]", v, 8);
}

}  // namespace

double LightRatioBaseWeight(int row, int column) {
    const double dx = (column - (kLightRatioColumns - 1) / 2.0) / (kLightRatioColumns / 2.0);
    const double dy = (row - (kLightRatioRows - 1) / 2.0) / (kLightRatioRows / 2.0);
    return (1.0 - (dx * dx + dy * dy) / 4.0) / 16.0;
}

double LightRatioCurve(double r) { return r + 0.05 * r * (1.0 - r); }

double LightRatioBrightness(double bv) {
    if (bv <= 3.0) return 1.0;
    if (bv >= 10.0) return 0.3;
    return 1.0 - 0.7 * (bv - 3.0) / 7.0;
}

double LocusDistance(double x, double y) {
    double best = 1e9;
    for (double t = 1667.0; t <= 25000.0; t += 5.0) {
        const Xy p = Planck(t);
        const double d = (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y);
        if (d < best) best = d;
    }
    return std::sqrt(best);
}

Xy SurfaceXy(const double reflectance[3], Xy light) {
    Vec3 w;
    WhiteOf(light, w);
    const Vec3 radiance = {reflectance[0] * w[0], reflectance[1] * w[1], reflectance[2] * w[2]};
    Mat3 m;
    SrgbToXyz(m);
    Vec3 xyz;
    MulVec(m, radiance, xyz);
    const double s = xyz[0] + xyz[1] + xyz[2];
    return {xyz[0] / s, xyz[1] / s};
}

namespace {

// Slope and intercept of the least-squares line v = k u + c.
void FitLine(const std::vector<double>& u, const std::vector<double>& v, double* k, double* c) {
    double su = 0.0, sv = 0.0, suu = 0.0, suv = 0.0;
    const double n = static_cast<double>(u.size());
    for (size_t i = 0; i < u.size(); ++i) {
        su += u[i];
        sv += v[i];
        suu += u[i] * u[i];
        suv += u[i] * v[i];
    }
    *k = (n * suv - su * sv) / (n * suu - su * su);
    *c = (sv - *k * su) / n;
}

}  // namespace

void FaceParameters(double out[4]) {
    std::vector<double> skin_x, skin_y, white_x, white_y;
    for (int t = 2500; t <= 7500; t += 100) {
        const Xy light = Planck(t);
        const Xy skin = SurfaceXy(kSkinReflectance, light);
        skin_x.push_back(skin.x);
        skin_y.push_back(skin.y);
        white_x.push_back(light.x);
        white_y.push_back(light.y);
    }
    FitLine(skin_x, white_x, &out[0], &out[1]);
    std::vector<double> fitted_x, dy;
    for (size_t i = 0; i < skin_x.size(); ++i) {
        fitted_x.push_back(out[0] * skin_x[i] + out[1]);
        dy.push_back(white_y[i] - skin_y[i]);
    }
    FitLine(fitted_x, dy, &out[2], &out[3]);
}

double PreferredCastKey(int row) {
    const double first = 10000.0 / 2000.0;
    const double last = 10000.0 / 15000.0;
    return first + (last - first) * row / (kPreferredCastRows - 1);
}

double PreferredCastFactor(int colour, double key, double bv) {
    if (colour == 1) return 1.0;
    // The quoted points: 2000 K (red 1.05, blue 0.92 at BV 0; 1.06, 0.91 at BV
    // 3) and 6300 K (0.985, 0.95 at BV 0; 0.985, 0.945 at BV 3).
    const double b = (bv < -4.0 ? -4.0 : bv > 11.5 ? 11.5 : bv) / 3.0;
    const double warm = colour == 0 ? 1.05 + 0.01 * b : 0.92 - 0.01 * b;
    const double neutral = colour == 0 ? 0.985 : 0.95 - 0.005 * b;
    const double k_warm = 10000.0 / 2000.0;
    const double k_neutral = 10000.0 / 6300.0;
    return neutral + (warm - neutral) * (key - k_neutral) / (k_warm - k_neutral);
}

const std::vector<RegionOffset>& WhiteMapOffsets(int range) { return kWhiteOffsets[range == 1 ? 1 : 0]; }
const std::vector<RegionOffset>& ExtendMapOffsets(int range) { return kExtendOffsets[range == 1 ? 1 : 0]; }

std::string GenerateTuningSource() {
    std::string s;
    Emit(s,
         "// Generated by camera/awb/tuning/zt_awb_tuning_gen (zt_awb_tuning_model.cpp): do not edit.\n"
         "//\n"
         "// The white-balance tuning the product's maker supplies for this product,\n"
         "// made from one model of the golden module: a linear sensor whose RGB is a\n"
         "// crosstalk matrix times linear sRGB (fitted to the module's white ratios under\n"
         "// D65 and illuminant A), the Planckian locus by the published cubic\n"
         "// approximation, and golden gains (G/R, 1, G/B) of each white. All values\n"
         "// 16.16 unless said; chromaticities are CIE 1931 x, y.\n"
         "#include \"zt_awb_tuning.h\"\n\n");
    Mat3 m;
    SensorToXyz(m);
    std::vector<int32_t> matrix;
    for (double v : m) matrix.push_back(Fix(v));
    Emit(s, "// Sensor RGB to XYZ: the sRGB primaries' matrix times the inverse crosstalk.\n");
    EmitArray(s, "const int32_t gtZtAwbRgb2XyzMatrix[9]", matrix, 3);

    Emit(s,
         "// Colour-temperature table of the long kind (pairs v: 0.25 + v / 1024), 1900 K\n"
         "// in 50 K steps; lines 0 and 1 the indoor span 0.020 above and 0.018 below\n"
         "// the locus, lines 2 and 3 the outdoor core's, 0.007 either side.\n");
    EmitArray(s, "const uint16_t guiZtAwbCTempTblLong[2104]", MakeCTempTable(), 16);

    const Maps maps = MakeMaps();
    Emit(s,
         "// White maps (96 rows of 120 cells from 0.25 in steps of 1/400). Plane D: the\n"
         "// indoor core, 2300 to 15000 K, 0.020 above and 0.007 below the locus; plane\n"
         "// B: the outdoor core, 2800 to 10000 K, 0.007 either side; their \"192\" rings\n"
         "// on the green side and \"128\" rings on the magenta side. Planes A (green side)\n"
         "// and C (warm side): discs of radius 0.006 where the product's colour offsets\n"
         "// of the range move a block toward the locus.\n");
    EmitArray(s, "const uint8_t guiZtAwbWhiteMap0[11520]", maps.white[0], 24);
    EmitArray(s, "const uint8_t guiZtAwbWhiteMap1[11520]", maps.white[1], 24);
    Emit(s,
         "// Extended maps: discs of radius 0.006 around the bands, one per offset slot\n"
         "// whose offset moves, placed so that the offset moves a block toward the locus.\n");
    EmitArray(s, "const uint8_t guiZtAwbExtendMap0[11520]", maps.extend[0], 24);
    EmitArray(s, "const uint8_t guiZtAwbExtendMap1[11520]", maps.extend[1], 24);

    Emit(s,
         "// Colour sources {x, y, gains R G B, matrix}: table A 2300 to 7500 K, table B\n"
         "// 2800 to 10000 K, 15 each, evenly spaced in reciprocal temperature and\n"
         "// alternately 0.010 (A) or 0.003 (B) above and below the locus.\n");
    EmitArray(s, "const int32_t gtZtAwbColorSourceA[210]", MakeColorSources(2300.0, 7500.0, 0.010), 14);
    EmitArray(s, "const int32_t gtZtAwbColorSourceB[210]", MakeColorSources(kOutdoor.t_low, kOutdoor.t_high, 0.003), 14);

    Emit(s,
         "// X-coordinate weights, 40 by x from 0.25 in steps of 1/128. Indoor: knees at\n"
         "// x 0.36, 0.40 and 0.44 falling to 0.5, flat, and the flash frame's table (knee\n"
         "// 0.42, falling to 0.5); outdoor: knees at 0.36 and 0.40 falling to 0.25 and\n"
         "// 0.5, and flat.\n");
    std::vector<int32_t> indoor, outdoor;
    for (const auto& t : {MakeXTable(0.36, 0.5), MakeXTable(0.40, 0.5), MakeXTable(0.44, 0.5), MakeXTable(0.0, 1.0),
                          MakeXTable(kLedXKnee, 0.5)}) {
        indoor.insert(indoor.end(), t.begin(), t.end());
    }
    for (const auto& t : {MakeXTable(0.36, 0.25), MakeXTable(0.40, 0.5), MakeXTable(0.0, 1.0)}) {
        outdoor.insert(outdoor.end(), t.begin(), t.end());
    }
    EmitArray(s, "const int32_t gtZtAwbXCoordinateIndoor[200]", indoor, 10);
    EmitArray(s, "const int32_t gtZtAwbXCoordinateOutdoor[120]", outdoor, 10);

    Emit(s,
         "// Preferred cast: nine entries (BV -4 to -2, -2 to 0, 0 to 3, 3 to 5, 5 to 9, 4 to\n"
         "// 9, 9 to 11.5, -4 to -1, -1 to 2), each a dark table (at its low BV) and a bright\n"
         "// table (at its high BV) of 16 rows {key = 10000 / CCT, red, green, blue} from\n"
         "// 2000 to 15000 K evenly in key; red and blue linear in key through 2000 K and\n"
         "// 6300 K and in BV (clamped to -4 and 11.5). Entry e: dark at 128 e, bright at\n"
         "// 128 e + 64 (the rest of each 64-value block 0).\n");
    std::vector<int32_t> cast;
    for (const auto& range : kPreferredCastBv) {
        for (double bv : range) {
            std::vector<int32_t> table(64, 0);
            for (int r = 0; r < kPreferredCastRows; ++r) {
                const double key = PreferredCastKey(r);
                table[4 * r] = Fix(key);
                for (int c = 0; c < 3; ++c) table[4 * r + 1 + c] = Fix(PreferredCastFactor(c, key, bv));
            }
            cast.insert(cast.end(), table.begin(), table.end());
        }
    }
    EmitArray(s, "const int32_t gtZtAwbPreferredCast[1152]", cast, 8);

    double face[4];
    FaceParameters(face);
    std::vector<int32_t> face_fix;
    for (double v : face) face_fix.push_back(Fix(v));
    Emit(s,
         "// Face parameters k1, c1, k2, c2: least-squares fits of the white point of\n"
         "// Planckian lights from 2500 to 7500 K (100 K steps) onto the chromaticity of a\n"
         "// light skin tone (sRGB 194, 150, 130, linearised) under each:\n"
         "// white x = k1 skin x + c1, white y = skin y + k2 white x + c2.\n");
    EmitArray(s, "const int32_t gtZtAwbFaceParameter[4]", face_fix, 4);

    EmitLightRatio(s);

    Emit(s, "// Initial block weights: every block of the 16 x 16 grid counts fully (128 = 1.0).\n");
    EmitArray(s, "const uint8_t fuiInitialBlockWeight[256]", std::vector<uint8_t>(256, 128), 32);
    s.pop_back();  // one newline at the end
    return s;
}

}  // namespace zt_awb_model
