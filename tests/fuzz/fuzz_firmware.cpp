// Fuzz target: a firmware image (".kvq") as read before anything is sent to
// the meter. A sound image is sections that add up to the whole file, each
// with a chunk size the transfer can use; any other is refused whole, and the
// file and its bytes read alike.
#include "firmware/updatefw.h"
#include "fuzzsupport.h"

#include <cstdint>
#include <cstdlib>

using kvqfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using kvq::firmware::UpdateFw;
    if (size > 1 << 20)
        return 0;
    kvqfuzz::initQt();
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    UpdateFw fw;
    const int code = fw.readBytes(bytes);
    check(fw.sha256().size() == 64);
    if (code != -1) {
        check(code == kvq::firmware::FileCorrupted && fw.sections().isEmpty());
        check(fw.deviceType() == 0xFFFF && fw.minimumHardware() == 0xFFFF);
    } else {
        qint64 total = 0;
        for (const kvq::firmware::FirmwareSection& s : fw.sections()) {
            check(s.header.size() == UpdateFw::kHeaderSize && s.chunkSize() > 0 && s.data.size() % 4 == 0);
            const auto* h = reinterpret_cast<const uint8_t*>(s.header.constData());
            const qint64 length = qint64(h[6] | h[7] << 8 | h[8] << 16) | qint64(h[9]) << 24;
            check(s.data.size() - length >= 0 && s.data.size() - length < 4);
            check(bytes.mid(int(total + UpdateFw::kHeaderSize), s.data.size()) == s.data);
            total += UpdateFw::kHeaderSize + s.data.size();
        }
        check(!fw.sections().isEmpty() && total == qint64(size));
    }
    const QString path = kvqfuzz::scratch() + QStringLiteral("/in.kvq");
    kvqfuzz::writeFile(path, bytes.constData(), size);
    UpdateFw fromFile;
    check(fromFile.read(path) == code && fromFile.sections().size() == fw.sections().size() &&
          fromFile.sha256() == fw.sha256());
    return 0;
}
