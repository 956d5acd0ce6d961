// Converts a binary image (16 MiB unless a size in MiB is given) to Intel-HEX lines and back, and
// prints the throughput beside srec_cat's on the same image in the same run.
//   bench_ihex [MiB]

#include "ihex.h"

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace {

// Wall time of one call, taken from the steady clock so that a change of the system time does not
// affect it.
double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Gives an empty array when the file cannot be opened, so a missing output never equals the image.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // Does nothing when the file cannot be opened.
    if (file.open(QIODevice::WriteOnly)) file.write(content);
}

bool run(const std::string& command)
{
    // True only when the shell exits with status 0; otherwise the command is printed to stderr.
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for a non-number, and the check refuses it like a negative size.
    const int mebibytes = argc > 1 ? std::atoi(argv[1]) : 16;
    if (mebibytes <= 0) {
        std::fprintf(stderr, "usage: bench_ihex [MiB]\n");
        return 2;
    }
    // The cast to qsizetype comes before the multiplication: 4096 MiB times 1048576 would overflow
    // an int.
    const qsizetype size = qsizetype(mebibytes) * 1024 * 1024;
    const double mib = double(size) / (1024.0 * 1024.0);

    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("image.bin"));
    const QString oursHex = dir.filePath(QStringLiteral("ours.hex"));
    const QString oursBin = dir.filePath(QStringLiteral("ours.bin"));
    const QString theirsHex = dir.filePath(QStringLiteral("theirs.hex"));
    const QString theirsBin = dir.filePath(QStringLiteral("theirs.bin"));

    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed gives the same image on every run. Because the size is a whole number of MiB,
    // the 8-byte steps fill every byte.
    std::mt19937_64 generator(2026);
    for (qsizetype i = 0; i + 8 <= size; i += 8) {
        const uint64_t word = generator();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    writeAll(image, bytes);

    // Ours, as the loader uses it: binary file to lines in memory, lines to binary file.
    const double oursToLines = secondsOf([&] { ihexBinaryToLines(QFile::encodeName(image)); });
    // hexLines is the shared array that the conversion fills, counted right after the first pass.
    const qsizetype lineCount = hexLines.size();
    const double oursToBinary = secondsOf([&] { ihexLinesToBinary(QFile::encodeName(oursBin)); });

    // Ours from file to file, as srec_cat works: the lines written to and read from a text file.
    const double oursToHexFile = secondsOf([&] {
        ihexBinaryToLines(QFile::encodeName(image));
        QFile file(oursHex);
        if (!file.open(QIODevice::WriteOnly)) return;
        for (const QByteArray& line : std::as_const(hexLines))
            file.write(line);
    });
    const double oursFromHexFile = secondsOf([&] {
        const QByteArray text = readAll(oursHex);
        hexLines.clear();
        qsizetype start = 0;
        // Each line keeps its '\n'. Text after the last newline is dropped.
        for (qsizetype end; (end = text.indexOf('\n', start)) >= 0; start = end + 1)
            hexLines.append(text.mid(start, end + 1 - start));
        ihexLinesToBinary(QFile::encodeName(oursBin));
    });

    const std::string quotedImage = "'" + image.toStdString() + "'";
    double theirsToHex = 0;
    double theirsToBinary = 0;
    bool srecOk = true;
    // The && skips any later srec_cat run once one has failed; a skipped run's time is then near
    // zero.
    theirsToHex = secondsOf([&] {
        srecOk = srecOk && run("srec_cat " + quotedImage + " -binary -o '" + theirsHex.toStdString() +
                               "' -intel -output_block_size=32");
    });
    theirsToBinary = secondsOf([&] {
        srecOk = srecOk && run("srec_cat '" + theirsHex.toStdString() + "' -intel -o '" +
                               theirsBin.toStdString() + "' -binary");
    });

    // oursBin was last written by the file-to-file pass, so this checks that round trip.
    const bool oursRight = readAll(oursBin) == bytes;
    const bool theirsRight = srecOk && readAll(theirsBin) == bytes;

    std::printf("Intel-HEX conversion of a %d MiB image (%lld lines), MiB of image per second:\n", mebibytes,
                static_cast<long long>(lineCount));
    std::printf("  %-22s %14s %14s %14s\n", "", "ours, memory", "ours, files", "srec_cat");
    std::printf("  %-22s %14.1f %14.1f %14.1f\n", "binary to Intel-HEX", mib / oursToLines,
                mib / oursToHexFile, mib / theirsToHex);
    std::printf("  %-22s %14.1f %14.1f %14.1f\n", "Intel-HEX to binary", mib / oursToBinary,
                mib / oursFromHexFile, mib / theirsToBinary);
    std::printf("  images read back: ours %s, srec_cat %s\n", oursRight ? "identical" : "DIFFERENT",
                theirsRight ? "identical" : "DIFFERENT");
    // Only the file-based columns are compared with srec_cat, since both then read and write
    // files.
    const bool asFast = oursToHexFile <= theirsToHex && oursFromHexFile <= theirsToBinary;
    std::printf("  ours (files) at least as fast as srec_cat both ways: %s\n", asFast ? "yes" : "no");
    // The exit code depends only on both round trips giving back the image, not on speed.
    return oursRight && theirsRight ? 0 : 1;
}
