// Binary FBX files as Assimp 5.2 writes them: its writer leaves out the null record that must end every
// nested list of child nodes (the end offsets of the nodes are right otherwise), so that no reader can
// follow the file. This puts the null records in, with the end offsets and the footer's alignment that
// follow from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace conv {

// One property of a node: its type code and its bytes as the file holds them after the code (for strings
// and raw data their length first; for arrays count, encoding and byte length first).
struct FbxProperty {
    char type = 0;
    std::vector<uint8_t> bytes;

    static FbxProperty String(const std::string& text);
    static FbxProperty Double(double value);
    static FbxProperty Int(int32_t value);
    bool IsString() const { return type == 'S'; }
    std::string Text() const; // an 'S' property's text, empty for others
    double Number() const;    // a 'D' property's value, 0 for others
};

struct FbxNode {
    std::string name;
    std::vector<FbxProperty> properties;
    std::vector<FbxNode> children;

    FbxNode* Child(const std::string& name);
};

// A binary FBX file (7.x) as nodes: the header's version, the top-level nodes and the footer's id and tail.
struct FbxDocument {
    uint32_t version = 0;
    std::vector<FbxNode> nodes;
    std::vector<uint8_t> footerId;   // 16 bytes after the top-level null record
    std::vector<uint8_t> footerTail; // the last 144 bytes
};

// False (with the reason) for bytes that are not a binary FBX file whose nodes nest as their offsets say
// and end in a footer.
bool ParseFbx(const std::vector<uint8_t>& file, FbxDocument& document, std::string& error);
// The file of the document, with a null record after each nested list and the footer aligned.
std::vector<uint8_t> WriteFbx(const FbxDocument& document);

// Rewrites the file's node tree with a null record after each nested list that lacks one. A file that has
// them already comes back unchanged. False (with the reason, the file untouched) when the bytes are not a
// binary FBX file whose nodes lie inside each other as their offsets say.
bool AddFbxNullRecords(std::vector<uint8_t>& file, std::string& error);

} // namespace conv
