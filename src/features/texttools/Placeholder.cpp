// Keeps the library non-empty while the tools are header-only.
namespace tw::textconvert {
void placeholder() {}
} // namespace tw::textconvert
