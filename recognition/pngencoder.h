#pragma once
// PNG files of grey images, made with a faster deflate than the codec's.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// How each row is predicted before it is deflated: a fixed filter for every
// row, or per row the one whose residuals are smallest.
enum class PngRowFilter { None, Sub, Up, Average, Paeth, Adaptive };

// An 8-bit grey PNG of `image` (8-bit, one channel) at deflate level `level`
// (0 stores, 1 to 9 as zlib's scale, 10 to 12 slower still). It decodes to
// exactly the image's pixels. False for any other kind of image.
bool encodeGreyPng(const cv::Mat &image, int level, std::vector<uchar> &out,
                   PngRowFilter filter = PngRowFilter::Up);

// cv::imencode with its parameters, except that a grey 8-bit image with a
// PNG compression level (and nothing else) is made by encodeGreyPng: the
// same pixels, at a fraction of the processor time. `extension` with its dot.
bool encodeImage(const std::string &extension, const cv::Mat &image, std::vector<uchar> &out,
                 const std::vector<int> &params);
