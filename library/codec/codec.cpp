// Anchor of the codec library; the codecs themselves live one per file beside it.
namespace kvx::codec {
}  // namespace kvx::codec
