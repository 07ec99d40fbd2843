// A program below the platform has no device: its engines run without one.
namespace support {

void AttachTestDevice() {}

}  // namespace support
