#pragma once
// What the cut images cost to encode: the subjective blocks and the
// whole-sheet images of the benchmark's pages, encoded with today's codec
// call and with each candidate, side by side on the same images, in this
// thread's processor time. Every candidate must decode to the very pixels.

#include "benchreport.h"
#include "pngencoder.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <functional>
#include <vector>

struct EncodeChoice {
    const char *name;
    std::function<bool(const cv::Mat &, std::vector<uchar> &)> encode;
};

struct EncodeFigure {
    double ms = 0;        // median over the rounds, all images
    double bytes = 0;
    bool samePixels = true;
};

// Every choice over all images once per round, the order reversed from
// round to round, so that a change in the machine's load reaches every
// choice alike; then each choice's pixels checked.
inline std::vector<EncodeFigure> measureEncodings(const std::vector<cv::Mat> &images,
                                                  const std::vector<EncodeChoice> &choices, int rounds)
{
    std::vector<EncodeFigure> figures(choices.size());
    std::vector<std::vector<double>> times(choices.size());
    std::vector<uchar> out;
    for (int r = 0; r < rounds; ++r) {
        for (size_t n = 0; n < choices.size(); ++n) {
            const size_t i = r % 2 == 0 ? n : choices.size() - 1 - n;
            double bytes = 0;
            const double start = threadCpuMs();
            for (const cv::Mat &image : images) {
                if (choices[i].encode(image, out))
                    bytes += double(out.size());
                else
                    figures[i].samePixels = false;
            }
            times[i].push_back(threadCpuMs() - start);
            figures[i].bytes = bytes;
        }
    }
    for (size_t i = 0; i < choices.size(); ++i) {
        figures[i].ms = medianOf(times[i]);
        for (const cv::Mat &image : images) {
            if (!choices[i].encode(image, out)) {
                figures[i].samePixels = false;
                continue;
            }
            const cv::Mat back = cv::imdecode(out, cv::IMREAD_UNCHANGED);
            if (back.type() != image.type() || back.size() != image.size()
                || cv::norm(back, image, cv::NORM_INF) != 0)
                figures[i].samePixels = false;
        }
    }
    return figures;
}

// Today's call (the codec at the setting's level) and the candidates.
inline std::vector<EncodeChoice> encodeChoices(int level)
{
    auto opencv = [](std::vector<int> params) {
        return [params](const cv::Mat &m, std::vector<uchar> &out) { return cv::imencode(".png", m, out, params); };
    };
    auto deflate = [level](PngRowFilter filter, int deflateLevel) {
        return [filter, deflateLevel](const cv::Mat &m, std::vector<uchar> &out) {
            return encodeGreyPng(m, deflateLevel, out, filter);
        };
    };
    std::vector<EncodeChoice> choices;
    choices.push_back({"codec, zlib, all filters (today)", opencv({cv::IMWRITE_PNG_COMPRESSION, level})});
    choices.push_back({"codec, zlib level 1", opencv({cv::IMWRITE_PNG_COMPRESSION, 1})});
    choices.push_back({"codec, zlib, run-length", opencv({cv::IMWRITE_PNG_COMPRESSION, level, cv::IMWRITE_PNG_STRATEGY,
                                                          cv::IMWRITE_PNG_STRATEGY_RLE})});
    choices.push_back({"codec, zlib, filtered", opencv({cv::IMWRITE_PNG_COMPRESSION, level, cv::IMWRITE_PNG_STRATEGY,
                                                        cv::IMWRITE_PNG_STRATEGY_FILTERED})});
    choices.push_back({"codec, zlib, Huffman only", opencv({cv::IMWRITE_PNG_COMPRESSION, level, cv::IMWRITE_PNG_STRATEGY,
                                                            cv::IMWRITE_PNG_STRATEGY_HUFFMAN_ONLY})});
    choices.push_back({"codec, its own speed (sub, 1, RLE)", opencv({})});
    static const char *const filterNames[] = {"none", "sub", "up", "average", "paeth", "adaptive"};
    for (int deflateLevel : {1, 2, level}) {
        for (PngRowFilter filter : {PngRowFilter::None, PngRowFilter::Sub, PngRowFilter::Up, PngRowFilter::Paeth,
                                    PngRowFilter::Adaptive}) {
            static std::vector<QByteArray> names;   // the choices' names live as long as the program
            names.push_back(QStringLiteral("libdeflate %1, %2").arg(deflateLevel).arg(filterNames[int(filter)]).toUtf8());
            choices.push_back({names.back().constData(), deflate(filter, deflateLevel)});
        }
    }
    choices.push_back({"the product's call (encodeImage)",
                       [level](const cv::Mat &m, std::vector<uchar> &out) {
                           return encodeImage(".png", m, out, {cv::IMWRITE_PNG_COMPRESSION, level});
                       }});
    return choices;
}

// Prints one table of choices for one kind of image; returns whether the
// product's call meets the targets against today's: at most `costTarget`
// of its processor time, at most `sizeTarget` of its bytes, the same pixels.
inline bool reportEncodingTable(const char *kind, const std::vector<cv::Mat> &images, int level, int pages, int rounds,
                                double costTarget, double sizeTarget)
{
    std::printf("\n%s: %d images of %d pages, PNG level %d, processor time (median of %d rounds):\n", kind,
                int(images.size()), pages, level, rounds);
    std::printf("  %-38s %10s %8s %12s %8s %8s\n", "encoder", "ms/page", "cost", "KiB/page", "size", "pixels");
    const std::vector<EncodeChoice> choices = encodeChoices(level);
    const std::vector<EncodeFigure> figures = measureEncodings(images, choices, rounds);
    const EncodeFigure &today = figures.front();
    const EncodeFigure &product = figures.back();
    for (size_t i = 0; i < choices.size(); ++i) {
        const EncodeFigure &f = figures[i];
        std::printf("  %-38s %10.2f %8.2f %12.1f %8.3f %8s\n", choices[i].name, f.ms / pages,
                    today.ms > 0 ? f.ms / today.ms : 0.0, f.bytes / 1024.0 / pages,
                    today.bytes > 0 ? f.bytes / today.bytes : 0.0, f.samePixels ? "same" : "DIFFER");
    }
    const double cost = today.ms > 0 ? product.ms / today.ms : 0.0;
    const double size = today.bytes > 0 ? product.bytes / today.bytes : 0.0;
    bool met = reportTarget("cost of the product's call against today's", cost, costTarget, false, "x");
    met = reportTarget("its bytes against today's", size, sizeTarget, false, "x") && met;
    std::printf("  decoded pixels the same as today's: %s\n", product.samePixels ? "yes" : "NO");
    return met && product.samePixels;
}
