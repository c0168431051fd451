// psx-exe-run's usage text and its checks of the files a user names before the machine touches them.
#pragma once

#include <string>

extern const char kUsage[];

// Why the disc image (or the track file its cue sheet names) cannot be used, found without opening it for
// reading: a missing file, a folder, a FIFO or device, an empty file, a sheet naming a missing track. Empty
// when nothing is wrong that can be seen before the drive opens it.
std::string disc_image_problem(const std::string& path);
// Why the drive could not mount an image that passed the check above.
std::string disc_image_unmountable_reason(const std::string& path);
