// Page images (page_images.cpp, RUVEL_SNAPSHOT): the page each key answers, as a numbered PNG.
#pragma once

#include <cstdint>
#include <string>

// The exit status of a run that a page image couldn't be written for: 1, the usual status of a
// failure. The machine's own statuses are the end wait's key bytes, and scripts answer with
// spaces or Enter, never Ctrl-A.
inline constexpr int page_image_failure_status = 1;

// Makes every key read first write the frame buffer as the next numbered PNG in dir, named
// with 9 digits from the first page on (dir/000000001.png, dir/000000002.png ...), so that the
// names sort in page order. The run holds dir for its own (another run that asks for it at once
// is refused) until every page is written, and writes no page over a file that is there. False
// with the reason in error when dir isn't a directory that can be written, is another run's, or
// holds page images (names of digits and ".png") of an earlier run. label starts the line that
// says why a page couldn't be written (the setting or option that asked for the images).
bool start_page_images(const std::string& dir, const std::string& label, std::string& error);

// How many page images are in place so far.
unsigned page_images_in_place();

// The name of page image number (1 is the first): "000000001.png".
std::string page_image_name(unsigned number);

// Queues the next page image, if page images are on. A page that can't be written ends the run:
// the steps of the way out (the terminal given back, the images written so far kept, none
// half-written), one line on standard error that names the lowest page missing and why it
// failed, and page_image_failure_status.
void write_next_page_image(const std::uint8_t* vram);
