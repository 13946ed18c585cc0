// Page images (page_images.cpp, RUVEL_SNAPSHOT): the page each key answers, as a numbered PNG.
#pragma once

#include <cstdint>
#include <string>

// Makes every key read first write the frame buffer as the next numbered PNG in dir
// (dir/0001.png, dir/0002.png ...). False with the reason in error when dir isn't a
// directory that can be written.
bool start_snapshots(const std::string& dir, std::string& error);

// Writes the next page image, if snapshots are on. A failure is reported on standard error
// once, and viewing goes on.
void write_next_snapshot(const std::uint8_t* vram);
