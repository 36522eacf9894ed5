// Memory a large call or delivery used, given back to the system once such work has stopped.
#pragma once

#include <cstddef>

namespace quillmoor::shell {

// Notes that the main loop just worked with `bytes` of a page's data. After work of many
// megabytes the allocator keeps the freed pages for reuse; a second after the last such work
// they are given back, so that one burst of large calls does not pin its memory for the rest
// of the program's life. Smaller work is not noted.
void trim_heap_after(size_t bytes);

}  // namespace quillmoor::shell
