// Fuzzes the reader of the signature trailer that every downloaded build is checked by: the header,
// the build number and the full verification, against the public key in
// $TUNNELYARD_FUZZ_PUBLIC_KEY (64 hex digits), whose secret half signs the seed corpus; without it,
// a fresh key pair that no seed matches.
#include "selfupdate/build_signature.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tunnelyard;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// One scratch file per process, rewritten for every input.
const QString& scratch_file() {
    static const QTemporaryDir folder;
    static const QString path = QDir(folder.path()).filePath(QStringLiteral("build"));
    return path;
}

void write_scratch(const std::uint8_t* data, std::size_t size) {
    QFile file(scratch_file());
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    require(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QByteArray public_key = parse_public_key(qEnvironmentVariable("TUNNELYARD_FUZZ_PUBLIC_KEY"))
                                             .value_or(generate_key_pair().public_key);
    write_scratch(data, size);
    const QString& path = scratch_file();

    const std::optional<BuildHeader> header = read_build_header(path);
    require(build_number_of(path) == (header ? header->build_number : 0));
    if (header) require(header->key_id.size() == 8 && size >= std::size_t(kTrailerLength));

    for (const BuildPlatform platform : {BuildPlatform::Linux, BuildPlatform::Windows}) {
        for (const std::uint64_t running_build : {std::uint64_t(0), header ? header->build_number : 1}) {
            const VerifyResult result = verify_build(path, public_key, platform, running_build);
            if (!result.accepted) {
                require(!result.reason.isEmpty());
                continue;
            }
            require(header && header->platform == platform && header->build_number > running_build);
            require(header->key_id == key_id_of(public_key));
            require(header->payload_length + kTrailerLength == size);
        }
    }
    require(!verify_build(path, public_key.left(31), BuildPlatform::Linux, 0).accepted);
    return 0;
}
