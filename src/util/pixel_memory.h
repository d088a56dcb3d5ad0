#pragma once
// Memory for a large picture, reserved (not written) so that its first
// writes take few page faults: on a virtual machine a fresh 8K frame in
// small pages cost 1.2-1.4 s of faults, in huge pages 20-50 ms.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvo::util {

void reserve_pixels(std::vector<uint8_t>& v, size_t bytes);
// The same hint for memory just allocated and not yet written.
void prefer_huge_pages(void* p, size_t bytes);

// Gives the heap's free memory back to the system (after a large picture
// was let go); a no-op where the C library cannot.
void trim_heap();

}  // namespace tarvo::util
