// The values a web-service call writes and reads: texts, numbers, booleans, null, lists and
// maps. A map keeps its members in the order they were first set; setting a key again replaces
// the value in place.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct IpmValue {
  enum class Kind { kNone, kText, kNumber, kBool, kNull, kList, kMap };

  Kind kind = Kind::kNone;
  std::string text;
  int32_t number = 0;
  bool boolean = false;
  std::vector<IpmValue> list;
  std::vector<std::pair<std::string, IpmValue>> map;

  static IpmValue Text(std::string t) {
    IpmValue v;
    v.kind = Kind::kText;
    v.text = std::move(t);
    return v;
  }
  static IpmValue Number(int32_t n) {
    IpmValue v;
    v.kind = Kind::kNumber;
    v.number = n;
    return v;
  }
  static IpmValue Bool(bool b) {
    IpmValue v;
    v.kind = Kind::kBool;
    v.boolean = b;
    return v;
  }
  static IpmValue Null() {
    IpmValue v;
    v.kind = Kind::kNull;
    return v;
  }
  static IpmValue List() {
    IpmValue v;
    v.kind = Kind::kList;
    return v;
  }
  static IpmValue Map() {
    IpmValue v;
    v.kind = Kind::kMap;
    return v;
  }

  // Map members.
  void Set(const std::string &key, IpmValue value) {
    for (auto &member : map)
      if (member.first == key) {
        member.second = std::move(value);
        return;
      }
    map.emplace_back(key, std::move(value));
  }
  const IpmValue *Find(const std::string &key) const {
    for (const auto &member : map)
      if (member.first == key) return &member.second;
    return nullptr;
  }

  bool operator==(const IpmValue &other) const {
    return kind == other.kind && text == other.text && number == other.number && boolean == other.boolean &&
           list == other.list && map == other.map;
  }
};
