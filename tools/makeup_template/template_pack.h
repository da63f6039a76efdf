// Makeup template folders from shape_art's pictures: for every model of a manifest, the
// template's preview picture (title.jpg), its description file (title.ini) and its masks in the
// scrambled form the program reads (title_N.msk), in the folder of the model's kind.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace template_pack {

struct Model {
  std::string kind;                  // shape_art's kind name
  std::vector<std::string> pictures;  // file names relative to the manifest's folder
  std::vector<std::pair<int, int>> points;
  std::vector<std::string> colors;  // "#RRGGBB"
  bool bgr = false;
};

bool ReadManifest(const std::string &path, std::vector<Model> *models, std::string *error);

// The template folder below "featuremodel" for a kind name ("eyebrow" for "brow"), empty for
// kinds that are no template.
std::string FolderOfKind(const std::string &kind);
// The template's title: the first picture's name without ".png" and, for several planes, the
// "_0" that shape_art adds.
std::string TitleOf(const Model &model);

// Writes the template files of every model under `featuremodel_dir`; the names of the files
// written go to `written` (relative to the folder). False with a message on the first failure.
bool PackTemplates(const std::string &manifest, const std::string &featuremodel_dir, std::vector<std::string> *written,
                   std::string *error);

}  // namespace template_pack
