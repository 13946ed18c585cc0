// Page images (page_images.cpp, RUVEL_SNAPSHOT): the page each key answers, as a numbered PNG.
#pragma once

#include <cstdint>
#include <string>

// Makes every key read first write the frame buffer as the next numbered PNG in dir
// (dir/0001.png, dir/0002.png ...). False with the reason in error when dir isn't a
// directory that can be written.
bool start_page_images(const std::string& dir, std::string& error);

// Writes the next page image, if page images are on. A failure is reported on standard error
// once, and viewing goes on.
void write_next_page_image(const std::uint8_t* vram);
