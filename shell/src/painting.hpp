// How the engine paints pages on this machine.
#pragma once

#include <filesystem>

namespace avelin::shell {

// Whether `dev` holds a device the engine's GPU painting runs on: a DRM render node, or the
// device of NVIDIA's own driver (which may have none). Without one the main window's page is
// also painted without the engine's GL compositor: on a software GL its first frame came a
// tenth to a third of a second after the first screen was ready, and the page needs no WebGL.
bool has_gpu_device(const std::filesystem::path& dev = "/dev");

// Without such a device GL is a software rasteriser, on which the engine's GPU painting
// compiles each shader a page needs on the CPU before its first frame (half a second for the
// main window's first screen); its CPU painting draws the same pages for a fraction of that.
// Chooses it then, unless the environment already says which painting to use. Before any
// thread starts: it sets a variable the web processes inherit.
void choose_painting(const std::filesystem::path& dev = "/dev");

}  // namespace avelin::shell
