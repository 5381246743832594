#include "cabinet.h"

#include <libgcab.h>

#include <memory>
#include <stdexcept>

namespace mkmachine {
namespace {

template <typename T>
struct GObjectUnref {
  void operator()(T* p) const { if (p) g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref<T>>;

[[noreturn]] void Fail(const std::string& path, GError* error) {
  std::string message = "cannot write the cabinet " + path + ": " +
                        (error ? error->message : "unknown error");
  if (error) g_error_free(error);
  throw std::runtime_error(message);
}

}  // namespace

void WriteCabinet(const std::string& path, const std::vector<CabMember>& members,
                  bool stored) {
  GPtr<GCabCabinet> cabinet(gcab_cabinet_new());
  GCabFolder* folder = gcab_folder_new(stored ? GCAB_COMPRESSION_NONE : GCAB_COMPRESSION_MSZIP);
  GError* error = nullptr;
  // The date of the files on the setup media; fixed for reproducible bytes.
  std::unique_ptr<GDateTime, void (*)(GDateTime*)> stampHolder(
      g_date_time_new_utc(1995, 8, 24, 11, 11, 10), g_date_time_unref);
  GDateTime* stamp = stampHolder.get();
  for (const CabMember& member : members) {
    GBytes* bytes = g_bytes_new(member.content.data(), member.content.size());
    GCabFile* file = gcab_file_new_with_bytes(member.name.c_str(), bytes);
    g_bytes_unref(bytes);
    gcab_file_set_date_time(file, stamp);
    gcab_file_set_attributes(file, member.attributes);
    bool added = gcab_folder_add_file(folder, file, FALSE, nullptr, &error);
    g_object_unref(file);
    if (!added) {
      g_object_unref(folder);
      Fail(path, error);
    }
  }
  bool added = gcab_cabinet_add_folder(cabinet.get(), folder, &error);
  g_object_unref(folder);
  if (!added) Fail(path, error);

  GPtr<GFile> target(g_file_new_for_path(path.c_str()));
  GPtr<GFileOutputStream> stream(g_file_replace(target.get(), nullptr, FALSE,
                                                G_FILE_CREATE_NONE, nullptr, &error));
  if (!stream) Fail(path, error);
  if (!gcab_cabinet_write_simple(cabinet.get(), G_OUTPUT_STREAM(stream.get()), nullptr,
                                 nullptr, nullptr, &error))
    Fail(path, error);
  if (!g_output_stream_close(G_OUTPUT_STREAM(stream.get()), nullptr, &error))
    Fail(path, error);
}

}  // namespace mkmachine
