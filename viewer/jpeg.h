// Writing 8-bit RGB images as JPEG files.
#pragma once

// Stores `height` rows of `width` RGB pixels (3 bytes each, rows one after the
// other, the first row becoming the top line of the picture) in `filename`,
// at the given quality (1..100, baseline). A file that cannot be opened gives
// "can't open <filename>" on standard error; a failure inside the encoder or
// while writing gives a message naming the file, and the partial file is
// removed. Returns whether the file was written completely.
bool write_JPEG_file(unsigned char* data, int height, int width, const char* filename,
                     int quality);
