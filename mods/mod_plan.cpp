// The finished plan: the checks across packages (one derived disc, no plug-in twice, writes and overlays that
// agree byte for byte) and the canonical plan text whose SHA-256 identifies the plan.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "mods/mod_package_internal.h"

namespace KelvardinV4 {

namespace {

// The names go into diagnostics and into the plan text, so renaming one changes the fingerprint of
// every plan that has such a write. Any target other than the two listed reads as disc_user.
const char* target_name(ModPatchTarget target) {
    switch (target) {
    case ModPatchTarget::main_exe: return "main_exe";
    case ModPatchTarget::disc_raw: return "disc_raw";
    default: return "disc_user";
    }
}

std::string hex_number(uint64_t value) {
    // Sixteen hex digits are the most a 64-bit value needs, plus the closing NUL. The text has no
    // leading zeros: 256 gives "100".
    char text[17];
    std::snprintf(text, sizeof text, "%" PRIx64, value);
    return text;
}

// Bytes a write changes: the whole replacement of a plain write, each field of a sparse one.
struct OwnedRange {
    // An address in the target, not relative to the write.
    uint64_t start;
    // Borrowed from the write, so a range is good only while that write stays where it is.
    const std::vector<uint8_t>* bytes;
};

std::vector<OwnedRange> owned_ranges(const ModResolution::Write& w) {
    std::vector<OwnedRange> out;
    if (w.fields.empty()) {
        out.push_back({w.offset, &w.replace});
    } else {
        // Field offsets count from the write's start: a write at 0x100 with a field at 4 owns
        // bytes from 0x104.
        for (const auto& f : w.fields) out.push_back({w.offset + f.offset, &f.replace});
    }
    return out;
}

// The first address of both ranges at which the two byte runs differ.
bool first_difference(uint64_t a_start, const std::vector<uint8_t>& a, uint64_t b_start, const std::vector<uint8_t>& b,
                      uint64_t& at) {
    // The shared part is half-open. Four bytes at 0x10 and four at 0x12 are compared at 0x12 and
    // 0x13 only. Runs that do not meet give begin >= end, so they never differ, and at keeps its
    // old value.
    const uint64_t begin = std::max(a_start, b_start);
    const uint64_t end = std::min(a_start + a.size(), b_start + b.size());
    for (uint64_t x = begin; x < end; ++x) {
        if (a[x - a_start] != b[x - b_start]) {
            at = x;
            return true;
        }
    }
    return false;
}

// A write has one of two shapes: plain, with a replacement as long as its guard, or sparse, with
// fields and an empty replacement. The later checks rely on this, since they take the guard's
// length as the extent of the whole write.
bool valid_write(const ModResolution::Write& w) {
    if (w.expected.empty()) return false;
    if (w.fields.empty()) return w.replace.size() == w.expected.size();
    if (!w.replace.empty()) return false;
    uint64_t end = 0;
    for (const auto& f : w.fields) {
        // Fields must ascend without overlapping. The offset is tested against the guard's size
        // before the subtraction, which would otherwise wrap. With an 8-byte guard, a field at 6
        // may hold 2 bytes but not 3.
        if (f.replace.empty() || f.offset < end || f.offset > w.expected.size() ||
            f.replace.size() > w.expected.size() - f.offset)
            return false;
        end = f.offset + f.replace.size();
    }
    return true;
}

// Package and feature are left out, so equal writes from different packages count as the same. The
// target is left out too; the caller has already matched it.
bool same_write(const ModResolution::Write& a, const ModResolution::Write& b) {
    if (a.offset != b.offset || a.expected != b.expected || a.replace != b.replace ||
        a.fields.size() != b.fields.size())
        return false;
    for (size_t i = 0; i < a.fields.size(); ++i)
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].replace != b.fields[i].replace) return false;
    return true;
}

// Stores one clash twice, as a structured diagnostic and as a plain error with the same sentence.
// The text in what brings its own spaces, giving for instance "a/x collides at main_exe:0x10-0x11
// with b/y".
void report(ModResolution& plan, const std::string& what, const std::string& code, const std::string& package,
            const std::string& feature, const std::string& other_package, const std::string& other_feature) {
    const std::string message = package + "/" + feature + what + code + " with " + other_package + "/" + other_feature;
    plan.diagnostics.push_back({message, code, package, feature, other_package, other_feature});
    plan.errors.push_back(message);
}

// The earlier write wins: each one is compared only with those already kept, so a dropped write
// cannot knock out a later one. A write is reported for its first clash only.
void check_writes(ModResolution& plan) {
    std::vector<ModResolution::Write> kept;
    kept.reserve(plan.writes.size());  // never moves: kept_owned points into it
    // Runs parallel to kept: entry i holds the ranges of kept[i].
    std::vector<std::vector<OwnedRange>> kept_owned;
    for (ModResolution::Write& w : plan.writes) {
        if (!valid_write(w)) {
            plan.errors.push_back(w.package + "/" + w.feature + ": resolver emitted invalid write");
            continue;
        }
        const std::vector<OwnedRange> owned = owned_ranges(w);
        bool keep = true;
        for (size_t i = 0; i < kept.size(); ++i) {
            const ModResolution::Write& k = kept[i];
            if (k.target != w.target) continue;
            // Writes that do not meet cannot disagree.
            if (k.offset >= w.offset + w.expected.size() || w.offset >= k.offset + k.expected.size()) continue;
            // A repeat is dropped without a message, and the plan names only the first owner.
            // Stopping here is enough, because the kept twin already agrees with every other kept
            // write.
            if (same_write(w, k)) {
                keep = false;
                break;
            }
            uint64_t at = 0;
            // Both guards describe the bytes expected before patching, so no single content could
            // satisfy two that differ.
            if (first_difference(w.offset, w.expected, k.offset, k.expected, at)) {
                report(plan, " has an incompatible guard at ", byte_resource(w.target, at), w.package, w.feature,
                       k.package, k.feature);
                keep = false;
                break;
            }
            // Guards agree wherever they meet, so only the new bytes can differ.
            bool collided = false;
            // Only bytes that both writes own can collide. Two sparse writes over the same 8-byte
            // guard, one owning bytes 0-1 and the other 4-5, are both kept, as are overlapping
            // ranges with equal bytes.
            for (const OwnedRange& ko : kept_owned[i]) {
                for (const OwnedRange& wo : owned) {
                    if (first_difference(wo.start, *wo.bytes, ko.start, *ko.bytes, at)) {
                        collided = true;
                        break;
                    }
                }
                if (collided) break;
            }
            if (collided) {
                report(plan, " collides at ", byte_resource(w.target, at), w.package, w.feature, k.package, k.feature);
                keep = false;
                break;
            }
        }
        if (keep) {
            kept.push_back(std::move(w));
            // The ranges are taken afresh because owned may point at the replace member of w,
            // which has just been moved from.
            kept_owned.push_back(owned_ranges(kept.back()));
        }
    }
    plan.writes = std::move(kept);
}

// Runs against the writes that survived check_writes, so it must come after it. A write beats an
// overlay, and an earlier overlay beats a later one.
void check_overlays(ModResolution& plan) {
    std::vector<ModResolution::Overlay> kept;
    for (ModResolution::Overlay& o : plan.overlays) {
        bool keep = true;
        uint64_t at = 0;
        for (const ModResolution::Write& w : plan.writes) {
            if (w.target != o.target) continue;
            // Only the bytes a write puts in are compared with the payload; its guard is not.
            for (const OwnedRange& wo : owned_ranges(w)) {
                if (first_difference(o.offset, *o.payload, wo.start, *wo.bytes, at)) {
                    report(plan, " collides at ", byte_resource(o.target, at), o.package, o.feature, w.package,
                           w.feature);
                    keep = false;
                    break;
                }
            }
            if (!keep) break;
        }
        for (size_t i = 0; keep && i < kept.size(); ++i) {
            const ModResolution::Overlay& k = kept[i];
            if (k.target != o.target) continue;
            // Comparing the pointers first spares a byte comparison when two overlays share one
            // payload. Such a full repeat goes without a message.
            if (k.offset == o.offset && (k.payload == o.payload || *k.payload == *o.payload) &&
                k.expected_sha256 == o.expected_sha256) {
                keep = false;
            } else if (first_difference(o.offset, *o.payload, k.offset, *k.payload, at)) {
                report(plan, " collides at ", byte_resource(o.target, at), o.package, o.feature, k.package, k.feature);
                keep = false;
            }
        }
        if (keep) kept.push_back(std::move(o));
    }
    plan.overlays = std::move(kept);
}

}  // namespace

// Names one byte as a half-open range: offset 0x1f in main_exe gives "main_exe:0x1f-0x20".
std::string byte_resource(ModPatchTarget target, uint64_t offset) {
    return std::string(target_name(target)) + ":0x" + hex_number(offset) + "-0x" + hex_number(offset + 1);
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

void check_plan_collisions(ModResolution& plan) {
    // Adds only the error; the derived discs all stay in the plan.
    if (plan.derived_discs.size() > 1) {
        std::string ids;
        for (const auto& d : plan.derived_discs) ids += (ids.empty() ? "" : ", ") + d.package;
        plan.errors.push_back("more than one derived-disc provider is active: " + ids);
    }
    std::vector<ModResolution::Plugin> plugins;
    for (ModResolution::Plugin& p : plan.plugins) {
        const auto kept = std::find_if(plugins.begin(), plugins.end(), [&](const auto& k) { return k.id == p.id; });
        if (kept == plugins.end()) {
            // The first plug-in with an id is kept. A repeat from the same package and feature
            // vanishes silently, while one from elsewhere is reported.
            plugins.push_back(std::move(p));
        } else if (kept->package != p.package || kept->feature != p.feature) {
            report(plan, " collides at ", "plugin:" + p.id, p.package, p.feature, kept->package, kept->feature);
        }
    }
    plan.plugins = std::move(plugins);
    check_writes(plan);
    check_overlays(plan);
}

// Everything here feeds the fingerprint, so a change to wording, separators or order gives the
// same plan a different one. Lists are written in the order the plan holds them.
std::string mod_plan_text(const ModResolution& plan, const std::string& disc_sha256) {
    std::string text = "source_disc=" + disc_sha256 + "\n";
    for (const ModPackage& p : plan.packages) {
        // selection_in returns a default selection for a missing id, so presence has to be asked
        // separately. Without a selection, the features show their own defaults.
        const bool selected = plan.selections.count(p.id) != 0;
        const ModSelection& s = selection_in(plan.selections, p.id);
        text += p.id + "@" + p.version + "\n";
        for (const ModFeature& f : p.features) {
            const bool on = selected ? feature_state(s, f) : f.default_enabled;
            text += "feature:" + f.id + "=" + (on ? "enabled" : "disabled") + "\n";
            for (const ModOption& o : p.options)
                if (o.feature == f.id)
                    text += "feature:" + f.id + ":" + o.id + "=" + effective_option_value(p, s, f.id, o.id) + "\n";
        }
    }
    for (const ModResolution::Write& w : plan.writes) {
        // A plain write reads like "main_exe@100:0a0b>0c0d", a sparse one like
        // "sparse_main_exe@100:guard=0a0b0c0d:owned=2=ff,", where the 2 counts from the write's
        // start.
        if (w.fields.empty()) {
            text += std::string(target_name(w.target)) + "@" + hex_number(w.offset) + ":" + hex_bytes(w.expected) +
                    ">" + hex_bytes(w.replace);
        } else {
            text += std::string("sparse_") + target_name(w.target) + "@" + hex_number(w.offset) +
                    ":guard=" + hex_bytes(w.expected) + ":owned=";
            for (const auto& f : w.fields) text += hex_number(f.offset) + "=" + hex_bytes(f.replace) + ",";
        }
        text += ":" + w.package + ":" + w.feature + "\n";
    }
    for (const ModResolution::Overlay& o : plan.overlays)
        text += std::string(o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
                hex_number(o.offset) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" + o.package + ":" + o.feature +
                "\n";
    for (const ModResolution::DerivedDisc& d : plan.derived_discs)
        text += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
                d.output_sha256 + ":" + d.package + "\n";
    for (const ModResolution::Plugin& p : plan.plugins)
        text += "plugin:" + p.id + ":" + p.package + ":" + p.feature + "\n";
    for (const ModResolution::Resource& r : plan.resources) {
        text += "resource:" + r.package + ":" + r.feature + ":" + r.id + "=";
        // A resource with media is identified by format, size and hash, one without by its path
        // text alone.
        text += r.media ? r.format + ":" + std::to_string(r.media->size()) + ":" + r.sha256 : r.path.string();
        text += "\n";
    }
    return text;
}

}  // namespace KelvardinV4
