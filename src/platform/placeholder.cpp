// Keeps the platform library non-empty until its first service lands.
namespace mq::platform {
int platform_layer_version() { return 1; }
}  // namespace mq::platform
