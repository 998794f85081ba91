// Icons from an .ico file, as the resources that carry them: one icon image
// resource per image and the icon group that lists them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pe/resource_tree.h"

namespace sm::pe {

// Appends the images (numbered 1, 2, ...) and the group named `group` to
// `out`, all in `language`. False with the reason for a broken file.
bool icon_resources(const uint8_t* ico, size_t size, const ResourceId& group, uint16_t language,
                    std::vector<Resource>* out, std::string* why);

// The number of images an icon group lists; 0 when it is malformed.
size_t icon_group_count(const std::vector<uint8_t>& group);

}  // namespace sm::pe
