// The resolver: the catalog and the effective selections become the plan for one game image. It decides
// which packages are active, checks them against each other, orders them by dependency, runs each one's
// resolver (declarative patches or a registered built-in one), and gathers overlays, plug-ins and resources.
// Every problem becomes a sentence in the plan's errors; nothing is thrown for a problem of the mods.
#include <algorithm>

#include "mods/mod_package_internal.h"
#include "mods/mod_plugins.h"

namespace KelvardinV4 {

namespace {

// A package's resolver string that starts with this names a registered resolver by the rest of the
// string: "builtin:abc" is looked up as "abc".
constexpr const char* kBuiltinPrefix = "builtin:";

// A feature name the package does not have counts as off, not as an error.
bool feature_on(const ModPackage& package, const ModSelection& selection, const std::string& feature) {
    const ModFeature* f = find_feature(package, feature);
    return f && feature_state(selection, *f);
}

// An empty hash in the target accepts any image, but an empty game id does not: any game has to be
// written as "*".
bool target_matches(const ModTarget& t, const std::string& game_id, const std::string& exe, const std::string& disc) {
    return (t.game_id == "*" || t.game_id == game_id) && (t.exe_sha256.empty() || t.exe_sha256 == exe) &&
           (t.disc_sha256.empty() || t.disc_sha256 == disc);
}

bool integer_predicate(int64_t value, ModIntegerPredicateOp op, int64_t operand) {
    switch (op) {
    case ModIntegerPredicateOp::eq: return value == operand;
    case ModIntegerPredicateOp::ne: return value != operand;
    case ModIntegerPredicateOp::lt: return value < operand;
    case ModIntegerPredicateOp::le: return value <= operand;
    case ModIntegerPredicateOp::gt: return value > operand;
    case ModIntegerPredicateOp::ge: return value >= operand;
    }
    // Reached only by a value outside the enumerators; it counts as no match, so the patch that
    // asks is left out.
    return false;
}

// An option's value text plus an addend, as long as the text is a canonical integer and the sum fits.
bool offset_value(const std::string& text, int64_t addend, int64_t& out) {
    // __builtin_add_overflow returns true when the sum does not fit, hence the negation:
    // "9223372036854775807" with an addend of 1 gives false. It stores the wrapped sum even then,
    // so a caller may use out only after a true result.
    int64_t value = 0;
    return parse_canonical_int64(text, value) && !__builtin_add_overflow(value, addend, &out);
}

// The little-endian pieces an encoded value makes inside a guard: (offset in the guard, bytes).
bool encode_value(int64_t v, ModValueEncoding encoding, uint64_t offset,
                  std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& pieces) {
    // The sign is tested before the cast, which would turn -1 into the largest unsigned value.
    // Nothing is added to pieces on failure.
    if (v < 0 || static_cast<uint64_t>(v) > value_encoding_max(encoding)) return false;
    const uint64_t u = static_cast<uint64_t>(v);
    // The value is split over the immediates of two consecutive 4-byte instructions, upper half
    // first. 0x80123456 gives 12 80 at offset and 56 34 at offset + 4; the two bytes between them
    // belong to the first instruction's opcode and registers and are left out of the pieces. ori
    // does not sign-extend, so the upper half needs no correction.
    if (encoding == ModValueEncoding::mips_lui_ori_u32) {
        pieces.push_back({offset, {static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)}});
        pieces.push_back({offset + 4, {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)}});
        return true;
    }
    // Low byte first, whatever the host's byte order: 0x1234 in a width of 2 becomes 34 12.
    std::vector<uint8_t> bytes(value_encoding_width(encoding));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(u >> (8 * i));
    pieces.push_back({offset, std::move(bytes)});
    return true;
}

// Stable, so records with the same order value keep the sequence in which the package lists them,
// and the plan comes out the same on each run.
template <class T>
void sort_by_order(std::vector<const T*>& records) {
    std::stable_sort(records.begin(), records.end(), [](const T* a, const T* b) { return a->order < b->order; });
}

// One call's working state.
struct Resolving {
    const ModCatalog& catalog;
    ModResolution& plan;
    // Selections by package id. The packages in active and order below are pointers into the
    // catalog, so the catalog must not change while this object is in use.
    std::map<std::string, ModSelection> effective;
    std::map<std::string, const ModPackage*> active;
    std::vector<const ModPackage*> order;
    // Overlay payload files by path, and the bytes the plan's overlays lay over the disc so far.
    struct Payload {
        std::shared_ptr<const std::vector<uint8_t>> bytes;  // null: unreadable, message says why
        std::string sha256;
        std::string message;
    };
    std::map<std::string, Payload> payloads = {};
    // Sum of the declared sizes over the whole plan, carried from one package to the next and not
    // reset between them.
    uint64_t overlay_bytes = 0;
    bool overlay_bound_reported = false;

    void error(std::string sentence) { plan.errors.push_back(std::move(sentence)); }

    void choose_active(const std::string& game_id, const std::string& exe, const std::string& disc) {
        for (const auto& [id, versions] : catalog) {
            const ModSelection& s = selection_in(effective, id);
            const ModPackage* p = find_selected(catalog, id, s);
            if (!p) {
                // A package that nobody selected is passed over silently; it is an error only when
                // a selection exists and its version cannot be found.
                if (effective.count(id)) error("selected package/version is not installed: " + id);
                continue;
            }
            // Tested before the targets, so a package with everything switched off raises no
            // complaint about the wrong game. A package without features is not active either, as
            // none_of is true for an empty list.
            if (std::none_of(p->features.begin(), p->features.end(),
                             [&](const ModFeature& f) { return feature_state(s, f); }))
                continue;
            if (std::any_of(p->targets.begin(), p->targets.end(),
                            [&](const ModTarget& t) { return target_matches(t, game_id, exe, disc); })) {
                active[id] = p;
            } else {
                error("package does not target this game/image: " + id);
            }
        }
    }

    // Needs the finished active map, since dependencies and conflicts are looked up in it. It goes
    // on after a problem, so the user sees the problems of all active packages at once.
    void check_packages() {
        for (const auto& [id, p] : active) {
            const ModSelection& s = selection_in(effective, id);
            for (const ModRequirement& d : p->dependencies) {
                // Being installed is not enough: a dependency has to be active itself, which means
                // selected, with a feature on and aimed at this image.
                const auto it = active.find(d.id);
                if (it == active.end()) {
                    error(id + " requires enabled package " + d.id);
                } else if (!version_satisfies(it->second->version, d.version)) {
                    error(id + " requires " + d.id + " " + d.version);
                }
            }
            // A conflict declared by one side is enough; if both packages declare it, each adds
            // its own sentence.
            for (const std::string& other : p->conflicts)
                if (active.count(other)) error(id + " conflicts with " + other);
            std::string feature, message;
            if (!package_constraints_satisfied(*p, s, feature, message)) error(id + "/" + feature + ": " + message);
            if (effective.count(id)) {
                for (const ModOption& o : p->options) {
                    const ModFeature* f = find_feature(*p, o.feature);
                    // Values stored for a feature that is off are not checked, so an old invalid
                    // value there does not block the plan.
                    if (!f || !feature_state(s, *f)) continue;
                    const ModValues* stored = nullptr;
                    // A legacy feature keeps its values directly in the package's selection, other
                    // features in an entry of their own. Without such an entry there is no stored
                    // value to check.
                    if (f->legacy) {
                        stored = &s.option_values;
                    } else if (const auto fs = s.feature_selections.find(f->id); fs != s.feature_selections.end()) {
                        stored = &fs->second.option_values;
                    }
                    if (!stored) continue;
                    const auto value = stored->find(o.id);
                    if (value != stored->end() && !valid_option_value(o, value->second))
                        error(id + "/" + o.feature + ": invalid value for " + o.id);
                }
            }
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            if (p->resolver.rfind(kBuiltinPrefix, 0) == 0) {
                const std::string resolver = p->resolver.substr(std::char_traits<char>::length(kBuiltinPrefix));
                if (!builtin_resolvers().count(resolver)) error(id + ": built-in resolver is unavailable: " + resolver);
            }
        }
    }

    // Depth first, without recursion: a package follows every active package it depends on, dependencies
    // taken in id order.
    void order_by_dependency() {
        enum class Visit { not_visited, in_progress, done };
        // Looking up an id that is not there yet creates it with the value zero, so not_visited
        // has to stay the first enumerator.
        std::map<std::string, Visit> visit;
        struct Frame {
            const ModPackage* package;
            std::vector<std::string> dependencies;
            // Index of the next dependency to look at, which lets a package continue where it
            // stopped once the dependency above it on the stack is done.
            size_t next = 0;
        };
        const auto enter = [&](std::vector<Frame>& stack, const std::string& id) {
            visit[id] = Visit::in_progress;
            const ModPackage* p = active.at(id);
            Frame frame{p, {}};
            // Dependencies that are not active are left out because active.at would throw for
            // them; check_packages has already reported them.
            for (const ModRequirement& d : p->dependencies)
                if (active.count(d.id)) frame.dependencies.push_back(d.id);
            std::sort(frame.dependencies.begin(), frame.dependencies.end());
            stack.push_back(std::move(frame));
        };
        for (const auto& [root, unused] : active) {
            if (visit[root] == Visit::done) continue;
            std::vector<Frame> stack;
            enter(stack, root);
            while (!stack.empty()) {
                // This reference is dead once enter pushes another frame, because the vector may
                // reallocate. That is why the id is copied out below and the loop starts over
                // after a push.
                Frame& top = stack.back();
                if (top.next < top.dependencies.size()) {
                    const std::string id = top.dependencies[top.next++];
                    const Visit state = visit[id];
                    // A package still in progress is further down this same stack, so reaching it
                    // again closes a cycle. It is reported but not entered, which lets the loop
                    // end: with a needing b and b needing a, b finds a in progress and both still
                    // finish.
                    if (state == Visit::in_progress) error("dependency cycle includes " + id);
                    if (state == Visit::not_visited) enter(stack, id);
                    continue;
                }
                // A package is added once its dependencies are used up, so they stand before it.
                // If a needs b and c, and c needs b, the order is b, c, a.
                visit[top.package->id] = Visit::done;
                order.push_back(top.package);
                stack.pop_back();
            }
        }
    }

    void resolve_declarative(const ModPackage& p, const ModSelection& s) {
        const std::string& id = p.id;
        // Derived discs are taken only from a package whose first feature is legacy, and they hang
        // on the selection's own enabled flag instead of a feature's state.
        if (!p.features.empty() && p.features[0].legacy && s.enabled) {
            for (const ModDerivedDisc& d : p.derived_discs)
                if (conditions_match(p, s, "legacy", d.conditions))
                    plan.derived_discs.push_back({d.kind, d.patch, d.patch_sha256, d.output_size, d.output_sha256, id});
        }
        std::vector<const ModPatch*> patches;
        for (const ModPatch& patch : p.patches) {
            if (!feature_on(p, s, patch.feature) || !conditions_match(p, s, patch.feature, patch.conditions)) continue;
            // A value that is not a canonical integer leaves the patch out just like a failed
            // comparison, without an error.
            if (patch.has_when_integer) {
                int64_t value = 0;
                if (!parse_canonical_int64(effective_option_value(p, s, patch.feature, patch.when_integer_option),
                                           value) ||
                    !integer_predicate(value, patch.when_integer_op, patch.when_integer_value))
                    continue;
            }
            patches.push_back(&patch);
        }
        sort_by_order(patches);
        for (const ModPatch* patch : patches) {
            ModResolution::Write w;
            w.target = patch->target;
            w.offset = static_cast<uint64_t>(patch->offset);
            w.expected = patch->expected;
            w.package = id;
            w.feature = patch->feature;
            // Three forms of patch: fixed bytes, a guard with one option value encoded into it, or
            // a list of separate fields. Fields take precedence if a patch has both fields and
            // replace_from_option.
            if (patch->fields.empty() && patch->replace_from_option.empty()) {
                w.replace = patch->replace;
                plan.writes.push_back(std::move(w));
            } else if (patch->fields.empty()) {
                write_from_option(p, s, *patch, std::move(w));
            } else {
                sparse_write(p, s, *patch, std::move(w));
            }
        }
    }

    void write_from_option(const ModPackage& p, const ModSelection& s, const ModPatch& patch, ModResolution::Write w) {
        const std::string value = effective_option_value(p, s, patch.feature, patch.replace_from_option);
        const ModOption* option = find_option(p, patch.feature, patch.replace_from_option);
        // Compares the option's text, not the encoded bytes, and comes before the encoding, so a
        // default value that could not be encoded is no error here.
        if (option && patch.omit_when_default && value == option->default_value) return;
        int64_t v = 0;
        std::vector<std::pair<uint64_t, std::vector<uint8_t>>> pieces;
        // The instruction pair is taken to start at the beginning of the guard, so
        // replace_from_offset is ignored for this encoding.
        const uint64_t at = patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32
                                ? 0
                                : static_cast<uint64_t>(patch.replace_from_offset);
        if (!offset_value(value, patch.replace_from_addend, v) ||
            !encode_value(v, patch.replace_from_encoding, at, pieces)) {
            error(p.id + "/" + patch.feature + ": could not encode replace_from option " + patch.replace_from_option);
            return;
        }
        // Starting from the expected bytes keeps what the option does not cover. The guard must be
        // long enough for each piece: an instruction pair needs at least 6 bytes, as its second
        // piece covers bytes 4 and 5.
        w.replace = w.expected;
        for (const auto& [offset, bytes] : pieces) std::copy(bytes.begin(), bytes.end(), w.replace.begin() + offset);
        // A write that changes nothing is dropped, unless omit_when_default is set: then a value
        // whose text differs from the default stays in the plan even if it encodes to the expected
        // bytes.
        if (w.replace == w.expected && !patch.omit_when_default) return;
        plan.writes.push_back(std::move(w));
    }

    // Puts just the differing pieces into the write and leaves its replace bytes unset. One field
    // that cannot be encoded drops the whole patch, so no partial write reaches the plan.
    void sparse_write(const ModPackage& p, const ModSelection& s, const ModPatch& patch, ModResolution::Write w) {
        for (const ModPatchField& field : patch.fields) {
            std::vector<std::pair<uint64_t, std::vector<uint8_t>>> pieces;
            if (field.option.empty()) {
                pieces.push_back({static_cast<uint64_t>(field.offset), field.replace});
            } else {
                int64_t v = 0;
                if (!offset_value(effective_option_value(p, s, patch.feature, field.option), field.addend, v) ||
                    !encode_value(v, field.encoding, static_cast<uint64_t>(field.offset), pieces)) {
                    error(p.id + "/" + patch.feature + ": could not encode sparse field option " + field.option);
                    return;
                }
            }
            // Pieces equal to the guard are skipped one by one. If an instruction pair holds
            // 0x80123456 and the option gives 0x80129999, only the lower half at offset + 4 is
            // kept.
            for (auto& [offset, bytes] : pieces)
                if (!std::equal(bytes.begin(), bytes.end(), w.expected.begin() + offset))
                    w.fields.push_back({offset, std::move(bytes)});
        }
        if (w.fields.empty()) return;
        // Pieces were gathered in the order of the patch's fields; the plan gets them by ascending
        // offset.
        std::stable_sort(w.fields.begin(), w.fields.end(),
                         [](const auto& a, const auto& b) { return a.offset < b.offset; });
        plan.writes.push_back(std::move(w));
    }

    // The effective state of another package's feature, off when that package is not active.
    bool feature_state_of(const std::string& package, const std::string& feature) const {
        const auto it = active.find(package);
        return it != active.end() && feature_on(*it->second, selection_in(effective, package), feature);
    }

    void collect_overlays(const ModPackage& p, const ModSelection& s) {
        std::vector<const ModOverlay*> overlays;
        for (const ModOverlay& o : p.overlays) {
            if (!feature_on(p, s, o.feature) || !conditions_match(p, s, o.feature, o.conditions)) continue;
            // The wanted state may also be off: with when_feature_enabled false the overlay
            // applies when the other feature is off, which includes its package not being active.
            if (o.has_when_feature &&
                feature_state_of(o.when_feature_package, o.when_feature_feature) != o.when_feature_enabled)
                continue;
            overlays.push_back(&o);
        }
        sort_by_order(overlays);
        for (const ModOverlay* o : overlays) {
            // Counted before anything is read, so that a plan of many large overlays is refused at once.
            if (o->size > kPlanOverlayBytesMax - std::min(overlay_bytes, kPlanOverlayBytesMax)) {
                if (!overlay_bound_reported)
                    error(p.id + "/" + o->feature + ": the plan's overlays total more than " +
                          std::to_string(kPlanOverlayBytesMax >> 20) + " MiB, more than a disc holds");
                overlay_bound_reported = true;
                continue;
            }
            // Counts each overlay, so two overlays that share one payload file count it twice
            // although it is read once.
            overlay_bytes += o->size;
            const Payload& payload = payload_of(o->file);
            if (!payload.bytes) {
                error(p.id + "/" + o->feature + ": " + payload.message);
                continue;
            }
            // Size and hash are compared with the package's record again, since the file may have
            // been altered on disk after it was installed.
            if (payload.bytes->size() != o->size || payload.sha256 != o->sha256) {
                error(p.id + "/" + o->feature + ": overlay payload changed after installation");
                continue;
            }
            // The bytes are shared, not copied: overlays of the same file point to one buffer,
            // which lives on with the plan after the working state is gone.
            plan.overlays.push_back({o->target, static_cast<uint64_t>(o->offset), payload.bytes, o->sha256,
                                     o->expected_sha256, p.id, o->feature});
        }
    }

    // A payload file, read and hashed the first time an overlay of the plan names it.
    const Payload& payload_of(const std::filesystem::path& file) {
        const auto known = payloads.find(file.string());
        if (known != payloads.end()) return known->second;
        // A failed read is stored as well, with null bytes and its message, so a broken file is
        // tried once and each overlay naming it reports the same reason.
        Payload payload;
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        if (read_overlay_payload(file, *bytes, &payload.message)) {
            // The hash has to be taken before the buffer is moved into the payload on the next
            // line.
            payload.sha256 = fingerprint_bytes(bytes->data(), bytes->size());
            payload.bytes = std::move(bytes);
        }
        // Map elements stay in place when others are inserted, so the returned reference remains
        // valid through later calls.
        return payloads.emplace(file.string(), std::move(payload)).first->second;
    }

    void collect_plugins_and_resources(const ModPackage& p, const ModSelection& s, bool skip_prepared) {
        std::vector<const ModPlugin*> plugins;
        for (const ModPlugin& plugin : p.plugins)
            if (feature_on(p, s, plugin.feature) && conditions_match(p, s, plugin.feature, plugin.conditions))
                plugins.push_back(&plugin);
        sort_by_order(plugins);
        for (const ModPlugin* plugin : plugins) {
            if (!mod_plugin_registered(plugin->id)) {
                error(p.id + "/" + plugin->feature + ": trusted plugin is unavailable: " + plugin->id);
                continue;
            }
            plan.plugins.push_back({plugin->id, p.id, plugin->feature, plugin->netplay_local_view,
                                    plugin->netplay_input, plugin->netplay_host_output});
        }
        // Comes after the plug-ins, so those are gathered either way. For a package with
        // preparation steps it also skips the check for required resources, so a plan can be made
        // before they exist.
        if (skip_prepared && !p.prepare.empty()) return;
        for (const ModResource& r : p.resources) {
            if (r.input_only || !feature_on(p, s, r.feature)) continue;
            const std::filesystem::path path = effective_resource_path(p, s, r.feature, r.id);
            // An empty path means nothing was chosen, which is an error only for a required
            // resource.
            if (path.empty()) {
                if (r.required) error(p.id + "/" + r.feature + ": required resource not selected: " + r.id);
                continue;
            }
            ModResolution::Resource resource{p.id, r.feature, r.id, path, r.format, r.sha256, nullptr};
            // A resource with a known hash is loaded and checked here, and its media goes into the
            // plan. One without a hash enters with its path alone and null media.
            if (!r.sha256.empty()) {
                std::string message;
                if (!load_mod_media(path, r.format, r.size, r.sha256, resource.media, &message)) {
                    error(p.id + "/" + r.feature + ": " + r.id + ": " + message);
                    continue;
                }
            }
            plan.resources.push_back(std::move(resource));
        }
    }
};

// Empties what a caller could apply, so that a failed plan cannot be used in part. Errors,
// diagnostics and implicit features stay, to explain the failure.
void fail_plan(ModResolution& plan) {
    plan.ok = false;
    plan.fingerprint.clear();
    plan.selections.clear();
    plan.packages.clear();
    plan.writes.clear();
    plan.overlays.clear();
    plan.derived_discs.clear();
    plan.plugins.clear();
    plan.resources.clear();
}

}  // namespace

ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256, bool skip_prepared_resources) const {
    ModResolution plan;
    // The values are matched to the members by position, so a member added or moved in Resolving
    // has to be matched here.
    Resolving r{catalog_, plan, {}, {}, {}, {}, 0, false};
    // The steps build on each other: choose_active reads the effective selections, and the two
    // after it read the active map.
    r.effective = effective_selections(&plan.implicit_features, &plan.diagnostics, &plan.errors);
    r.choose_active(game_id, exe_sha256, disc_sha256);
    r.check_packages();
    r.order_by_dependency();
    // Stops before any resolver runs, so resolvers work only on a set of packages that passed the
    // checks and has no cycle.
    if (!plan.errors.empty()) {
        fail_plan(plan);
        return plan;
    }
    const ModBuiltinResolverContext context{r.active, r.effective};
    for (const ModPackage* p : r.order) {
        const ModSelection& s = selection_in(r.effective, p->id);
        if (p->resolver.rfind(kBuiltinPrefix, 0) == 0) {
            const std::string resolver = p->resolver.substr(std::char_traits<char>::length(kBuiltinPrefix));
            const auto fn = builtin_resolvers().find(resolver);
            // The general sentence is added only if the plan has no error at all yet; otherwise
            // the plan fails anyway, with a more specific reason.
            if (fn != builtin_resolvers().end() && !fn->second(*p, s, context, plan.writes, plan.errors) &&
                plan.errors.empty())
                r.error(p->id + ": built-in resolver failed");
        } else {
            r.resolve_declarative(*p, s);
        }
        // Done for both kinds of resolver: a built-in one takes the place of the declarative
        // patches and derived discs, not of overlays, plug-ins and resources.
        r.collect_overlays(*p, s);
        r.collect_plugins_and_resources(*p, s, skip_prepared_resources);
    }
    // Has to wait until the last package has added its part, because collisions can arise between
    // packages.
    check_plan_collisions(plan);
    if (!plan.errors.empty()) {
        fail_plan(plan);
        return plan;
    }
    for (const ModPackage* p : r.order) plan.packages.push_back(*p);
    // Moved out only now, as the loop above used references into these selections. The fingerprint
    // follows once packages and selections are in the plan, and it also takes in the disc's hash.
    plan.selections = std::move(r.effective);
    plan.fingerprint = fingerprint_text(mod_plan_text(plan, disc_sha256));
    plan.ok = true;
    return plan;
}

}  // namespace KelvardinV4
