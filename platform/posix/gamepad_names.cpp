/*
 * Turns a button name into its number by searching a table whose order is the numbering, then a
 * short list of letter aliases.
 */
#include <cstring>

#include "platform/gamepad.h"

namespace {

// Index = button number.
constexpr const char* kButtonNames[26] = {"south",         "east",    "west",      "north",      "back",
                                          "guide",         "start",   "leftstick", "rightstick", "leftshoulder",
                                          "rightshoulder", "dpup",    "dpdown",    "dpleft",     "dpright",
                                          "misc1",         "paddle1", "paddle2",   "paddle3",    "paddle4",
                                          "touchpad",      "misc2",   "misc3",     "misc4",      "misc5",
                                          "misc6"};

}  // namespace

// Matching is exact and case-sensitive: "south" and "a" both give 0, "misc6" gives 25, while "A",
// an unknown name or null gives -1. Moving a table entry would change the number returned for its
// name.
int platform_gamepad_button_from_string(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < 26; ++i)
        if (std::strcmp(name, kButtonNames[i]) == 0) return i;
    // The face buttons by their letters (the common layout: A south, B east, X west, Y north).
    static const struct {
        const char* letter;
        int button;
    } kLetters[] = {{"a", 0}, {"b", 1}, {"x", 2}, {"y", 3}};
    for (const auto& l : kLetters)
        if (std::strcmp(name, l.letter) == 0) return l.button;
    return -1;
}
