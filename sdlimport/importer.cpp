/*
 * Turns a model read with Assimp into a scene description file. import_model first reads the model
 * unprocessed to reject files without polygons or with non-finite coordinates, then applies
 * triangulation and cleanup and hands the scene to a Converter. Converter::run walks the node tree
 * with plan. plan writes each node transformation as Translate, Rotate and Scale elements or, from
 * the first node where that fails, bakes it into per-mesh coordinate variants, while gathering
 * bounds and material use. prepare_materials then registers textures, and write emits the document
 * into a temporary file that is renamed over the target once the textures are committed.
 */
#include "sdlimport/importer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "sdlimport/sdlwriter.h"
#include "sdlimport/textures.h"

namespace fs = std::filesystem;

namespace {

const double kPi = 3.14159265358979323846;

// An affine transformation in double precision: 3 rows of [A | t].
struct Affine {
    // Row i holds row i of the linear part A in columns 0 to 2 and the translation in column 3.
    // The fourth row is implicitly 0 0 0 1 and is not stored. The default is the identity.
    double m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

    // Copies the top three rows of the Assimp matrix through its row pointers. The bottom row is
    // dropped, so only affine input keeps its meaning.
    static Affine from(const aiMatrix4x4& a) {
        Affine r;
        const float* rows[3] = {a[0], a[1], a[2]};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) r.m[i][j] = rows[i][j];
        return r;
    }
    // Composition: the result applies b first, then this. Its linear part is A·B and its
    // translation is A·t_b + t_a. With this a translation by (1,0,0) and b a uniform scale by 2,
    // the point (1,0,0) goes to (2,0,0) and then to (3,0,0).
    Affine operator*(const Affine& b) const {
        Affine r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) {
                double s = j == 3 ? m[i][3] : 0;
                for (int k = 0; k < 3; ++k) s += m[i][k] * b.m[k][j];
                r.m[i][j] = s;
            }
        return r;
    }
    // Computes A·p + t in double and rounds to float once at the end.
    aiVector3D point(const aiVector3D& p) const {
        double v[3];
        for (int i = 0; i < 3; ++i) v[i] = m[i][0] * p.x + m[i][1] * p.y + m[i][2] * p.z + m[i][3];
        return aiVector3D(float(v[0]), float(v[1]), float(v[2]));
    }
    // The comparison is exact, so a matrix that is off the identity only by rounding still counts
    // as a transformation and goes through decompose.
    bool identity() const {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                if (m[i][j] != (i == j ? 1 : 0)) return false;
        return true;
    }
    // Determinant of the linear part. A negative value means the transformation mirrors, which
    // write_mesh uses to tell that a baked variant reverses triangle winding.
    double det() const {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    }
    // Exact equality of all twelve entries. variant_of relies on it, so baked transforms that
    // differ in the last bit produce separate mesh variants.
    bool operator==(const Affine& b) const {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                if (m[i][j] != b.m[i][j]) return false;
        return true;
    }
    // Normals go through the inverse transpose of A (its cofactor matrix has
    // the same direction); the result is normalised.
    aiVector3D normal(const aiVector3D& n) const {
        // c[i][j] is the cofactor of entry (i,j). The cyclic indices give each cofactor its sign,
        // so no separate sign term is needed.
        double c[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                c[i][j] = m[(i + 1) % 3][(j + 1) % 3] * m[(i + 2) % 3][(j + 2) % 3] -
                          m[(i + 1) % 3][(j + 2) % 3] * m[(i + 2) % 3][(j + 1) % 3];
        // Expansion of the determinant along the first row. Its sign decides the direction below.
        double det = m[0][0] * c[0][0] + m[0][1] * c[0][1] + m[0][2] * c[0][2];
        double v[3];
        // v = C·n, which equals det times the inverse transpose applied to n.
        for (int i = 0; i < 3; ++i) v[i] = c[i][0] * n.x + c[i][1] * n.y + c[i][2] * n.z;
        double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // A zero or NaN length leaves the normal as given.
        if (!(len > 0)) return n;
        // Dividing by a negative length when det < 0 cancels the sign C carries relative to the
        // inverse transpose. For a scale by 2 along x, C is diag(1, 2, 2), so the normal (1, 1, 0)
        // becomes (1, 2, 0) normalised and tilts away from the stretched axis.
        if (det < 0) len = -len;
        return aiVector3D(float(v[0] / len), float(v[1] / len), float(v[2] / len));
    }
};

// Builds a right-handed rotation matrix from an axis and an angle in degrees, with zero
// translation; the axis is normalised first. rotation(1, 0, 0, -90) has rows (1 0 0), (0 0 1) and
// (0 -1 0), so it takes (0, 0, 1) to (0, 1, 0).
Affine rotation(double ax, double ay, double az, double degrees) {
    double len = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= len, ay /= len, az /= len;
    double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a), t = 1 - c;
    Affine r;
    double rows[3][3] = {{t * ax * ax + c, t * ax * ay - s * az, t * ax * az + s * ay},
                         {t * ax * ay + s * az, t * ay * ay + c, t * ay * az - s * ax},
                         {t * ax * az - s * ay, t * ay * az + s * ax, t * az * az + c}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = rows[i][j];
    return r;
}

// A node transformation written as Translate, Rotate and Scale elements, in
// that order from the outside in. Values are the floats the file will hold.
struct Elements {
    // Each part is absent when it would be the identity. The rotation axis is a unit vector.
    std::optional<aiVector3D> translate;
    std::optional<std::pair<aiVector3D, float>> rotate;  // axis, degrees
    std::optional<aiVector3D> scale;
};

// Splits M into translation x rotation x scaling when the three elements,
// rebuilt from the floats written, give M back to within float rounding.
std::optional<Elements> decompose(const Affine& M) {
    // Column j of A is where unit vector j goes, so its length is the scale along that axis. A
    // zero, NaN or infinite column cannot be split, and the caller bakes the node instead.
    double col[3][3], s[3];
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) col[j][i] = M.m[i][j];
        s[j] = std::sqrt(col[j][0] * col[j][0] + col[j][1] * col[j][1] + col[j][2] * col[j][2]);
        if (!(s[j] > 0) || !std::isfinite(s[j])) return std::nullopt;
    }
    double det = M.m[0][0] * (M.m[1][1] * M.m[2][2] - M.m[1][2] * M.m[2][1]) -
                 M.m[0][1] * (M.m[1][0] * M.m[2][2] - M.m[1][2] * M.m[2][0]) +
                 M.m[0][2] * (M.m[1][0] * M.m[2][1] - M.m[1][1] * M.m[2][0]);
    // For a scale of (-1, 1, 1), det is -1, so s becomes (-1, -1, -1) and R = diag(1, -1, -1), a
    // half turn about x. That rotation times the negated scale gives diag(-1, 1, 1) back.
    if (det < 0) s[0] = -s[0], s[1] = -s[1], s[2] = -s[2];  // a mirror: R stays a rotation
    double R[3][3];
    // Dividing column j by s[j] gives R. When A has a shear, R is not a rotation, and the
    // comparison at the end rejects the split.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[i][j] = M.m[i][j] / s[j];

    // Rotation matrix to quaternion (largest-component branch), then axis-angle
    double w, x, y, z, tr = R[0][0] + R[1][1] + R[2][2];
    // Each branch divides by k, taken from the largest of the trace and the diagonal entries so
    // that k stays well away from zero.
    if (tr > 0) {
        double k = std::sqrt(tr + 1) * 2;
        w = k / 4, x = (R[2][1] - R[1][2]) / k, y = (R[0][2] - R[2][0]) / k, z = (R[1][0] - R[0][1]) / k;
    } else if (R[0][0] > R[1][1] && R[0][0] > R[2][2]) {
        double k = std::sqrt(1 + R[0][0] - R[1][1] - R[2][2]) * 2;
        w = (R[2][1] - R[1][2]) / k, x = k / 4, y = (R[0][1] + R[1][0]) / k, z = (R[0][2] + R[2][0]) / k;
    } else if (R[1][1] > R[2][2]) {
        double k = std::sqrt(1 + R[1][1] - R[0][0] - R[2][2]) * 2;
        w = (R[0][2] - R[2][0]) / k, x = (R[0][1] + R[1][0]) / k, y = k / 4, z = (R[1][2] + R[2][1]) / k;
    } else {
        double k = std::sqrt(1 + R[2][2] - R[0][0] - R[1][1]) * 2;
        w = (R[1][0] - R[0][1]) / k, x = (R[0][2] + R[2][0]) / k, y = (R[1][2] + R[2][1]) / k, z = k / 4;
    }
    // q and -q are the same rotation. Keeping w ≥ 0 puts the angle between 0 and 180 degrees.
    if (w < 0) w = -w, x = -x, y = -y, z = -z;
    // For a unit quaternion this is the sine of half the angle.
    double sin_half = std::sqrt(x * x + y * y + z * z);

    Elements e;
    Affine rebuilt;
    const double t[3] = {M.m[0][3], M.m[1][3], M.m[2][3]};
    // The translation is omitted only when it is exactly zero.
    if (t[0] != 0 || t[1] != 0 || t[2] != 0) e.translate = aiVector3D(float(t[0]), float(t[1]), float(t[2]));
    // Below 1e-9 the rotation counts as none, and rebuilt stays the identity.
    if (sin_half > 1e-9) {
        aiVector3D axis(float(x / sin_half), float(y / sin_half), float(z / sin_half));
        float degrees = float(2 * std::atan2(sin_half, w) * 180 / kPi);
        e.rotate = std::make_pair(axis, degrees);
        // rebuilt starts from the float axis and angle as they will be written. The check below
        // therefore measures what the file will produce, not the doubles.
        rebuilt = rotation(axis.x, axis.y, axis.z, degrees);
    }
    const float fs[3] = {float(s[0]), float(s[1]), float(s[2])};
    // Scale is written when some factor, rounded to float, is more than 1e-6 from 1. When it is
    // left out, rebuilt keeps unit columns and the comparison catches any difference that matters.
    if (std::fabs(fs[0] - 1) > 1e-6 || std::fabs(fs[1] - 1) > 1e-6 || std::fabs(fs[2] - 1) > 1e-6) {
        e.scale = aiVector3D(fs[0], fs[1], fs[2]);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) rebuilt.m[i][j] *= fs[j];
    }
    // The translation in rebuilt also comes from the rounded float values.
    if (e.translate)
        for (int i = 0; i < 3; ++i) rebuilt.m[i][3] = (*e.translate)[i];

    // Compare: the linear part relative to its largest entry, the
    // translation relative to its own size
    double amax = 0, tmax = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) amax = std::max(amax, std::fabs(M.m[i][j]));
        tmax = std::max(tmax, std::fabs(t[i]));
    }
    // Linear entries must match within 1e-5 of the largest entry, and the translation within 1e-6
    // of max(1, its largest component). A translation of (0.5, 0, 0) gets an absolute limit of
    // 1e-6; (1000, 0, 0) gets 1e-3. The negated comparisons also reject NaN.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            if (!(std::fabs(rebuilt.m[i][j] - M.m[i][j]) <= 1e-5 * amax)) return std::nullopt;
        if (!(std::fabs(rebuilt.m[i][3] - t[i]) <= 1e-6 * std::max(1.0, tmax))) return std::nullopt;
    }
    return e;
}

// The scene graph as it will be written: each node's elements (or none when
// its transformation is baked into the coordinates) and its shapes.
struct PlanNode {
    // Left empty when the transformation is the identity or when the node is baked.
    Elements elements;
    // Each pair is a mesh index and an index into variants[mesh].
    std::vector<std::pair<unsigned, unsigned>> shapes;  // mesh, variant
    std::vector<PlanNode> children;
};

// A mesh as written: its coordinates as given, or with a baked transformation.
struct Variant {
    // The product of the local transformations from the first node that could not be written as
    // elements down to the node holding the mesh. It has meaning only when is_baked is set.
    Affine baked;
    bool is_baked = false;
};

struct Bounds {
    // Starts inverted, with lo at +inf and hi at -inf, so empty() holds until the first point is
    // added.
    double lo[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity()};
    double hi[3] = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                    -std::numeric_limits<double>::infinity()};
    bool empty() const { return !(lo[0] <= hi[0]); }
    void add(const aiVector3D& p) {
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], double(p[i]));
            hi[i] = std::max(hi[i], double(p[i]));
        }
    }
};

// A vertex as written, by the bits of its floats (-0 taken as 0): up to a
// position, a normal and texture coordinates.
struct Key {
    // Bit patterns of up to nine floats, three per add call, with n counting the filled slots.
    // Unused slots stay zero, so operator== may compare all nine.
    std::uint32_t b[9] = {};
    int n = 0;
    void add(const aiVector3D& p) {
        for (int i = 0; i < 3; ++i) {
            // -0 compares equal to 0 and is stored as +0, so the two join. Other values keep their
            // exact bits.
            float f = p[i] == 0 ? 0.0f : p[i];
            std::memcpy(&b[n++], &f, sizeof f);
        }
    }
    bool operator==(const Key& o) const { return n == o.n && std::memcmp(b, o.b, sizeof b) == 0; }
};
struct KeyHash {
    std::size_t operator()(const Key& k) const {
        // Mixes only the n filled words. Each is xored in, multiplied by a fixed constant and
        // folded with a right shift.
        std::uint64_t h = 0;
        for (int i = 0; i < k.n; ++i) {
            h = (h ^ k.b[i]) * 0x9E3779B97F4A7C15ull;
            h ^= h >> 29;
        }
        return std::size_t(h);
    }
};

// Text safe inside an XML comment whatever the model's encoding: printable
// ASCII, with '-' (a comment ends at "--") and everything else as '_'.
std::string comment_text(const std::string& s) {
    // Bytes above 127 are caught by c < ' ' where char is signed and by c > '~' where it is
    // unsigned. The UTF-8 name "Red-Metal é" becomes "Red_Metal __": the hyphen and both bytes of
    // é turn to '_', and the space stays.
    std::string r = s;
    for (char& c : r)
        if (c < ' ' || c > '~' || c == '-') c = '_';
    return r;
}

unsigned triangle_count(const aiMesh* m) {
    // A mesh whose primitive types lack triangles counts none. Otherwise only faces with exactly
    // three indices count, the same faces write_mesh writes.
    if (!(m->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) return 0;
    unsigned n = 0;
    for (unsigned f = 0; f < m->mNumFaces; ++f) n += m->mFaces[f].mNumIndices == 3;
    return n;
}

// Only the first texture coordinate channel is read, and it needs at least two components.
bool has_uv(const aiMesh* m) { return m->HasTextureCoords(0) && m->mNumUVComponents[0] >= 2; }

class Converter {
public:
    // variants gets one empty list per mesh of the scene, indexed by mesh number. opt is held by
    // reference and must outlive the converter.
    Converter(const ImportOptions& opt, const aiScene* scene, ImportSummary* summary)
        : opt(opt), scene(scene), summary(summary), variants(scene->mNumMeshes) {}

    std::string run();

private:
    std::string plan(const aiNode* node, const Affine& world, bool baking, const Affine& baked,
                     PlanNode* out);
    unsigned variant_of(unsigned mesh, bool baking, const Affine& baked);
    std::string prepare_materials(TextureStore* textures);
    void write(SdlWriter& w);
    void write_mesh(SdlWriter& w, unsigned mesh, unsigned variant);
    void write_material(SdlWriter& w, unsigned index);
    void write_plan(SdlWriter& w, const PlanNode& n, int depth);
    // Variant 0 keeps the plain name. Mesh 3 gives prefix_mesh3 for variant 0 and prefix_mesh3_2
    // for variant 2.
    std::string mesh_name(unsigned mesh, unsigned variant) const {
        return prefix + "_mesh" + std::to_string(mesh) + (variant ? "_" + std::to_string(variant) : "");
    }

    const ImportOptions& opt;
    const aiScene* scene;
    ImportSummary* summary;
    std::string prefix;
    // Set by run and passed as the root's parent world transformation, so bounds are measured as
    // the scene will show them.
    Affine outer;  // --scale and --up
    PlanNode root;
    // variants[mesh] lists the distinct ways that mesh is written, and write emits one
    // IndexedTriangleSet per entry.
    std::vector<std::vector<Variant>> variants;  // per mesh
    Bounds bounds;
    // Per material index: used with or without texture coordinates
    std::map<unsigned, std::pair<bool, bool>> used;  // material -> (with uv, without uv)
    // Filled by prepare_materials, and only for materials used with texture coordinates whose
    // texture was found.
    std::map<unsigned, std::string> texture_of;      // material -> texture name, when textured
    // One entry per distinct file. The name is prefix_texN, where N is the entry's position.
    std::vector<std::pair<std::string, std::string>> texture_files;  // name, file
};

// An unbaked request matches any unbaked variant; a baked request matches only a variant with
// exactly the same transformation. Otherwise a new variant is appended and its index returned, so
// index 0 is whichever kind was asked for first.
unsigned Converter::variant_of(unsigned mesh, bool baking, const Affine& baked) {
    auto& vs = variants[mesh];
    for (unsigned i = 0; i < vs.size(); ++i)
        if (vs[i].is_baked == baking && (!baking || vs[i].baked == baked)) return i;
    vs.push_back({baked, baking});
    return unsigned(vs.size() - 1);
}

// Once one node's transformation cannot be written as elements, it and every
// transformation below it go into the coordinates.
std::string Converter::plan(const aiNode* node, const Affine& parent_world, bool baking,
                            const Affine& parent_baked, PlanNode* out) {
    // world includes outer and every ancestor and is used only for bounds. baked holds only what
    // goes into the coordinates.
    const Affine local = Affine::from(node->mTransformation);
    const Affine world = parent_world * local;
    Affine baked = parent_baked;
    // An identity local transformation writes nothing. A failed split turns baking on for this
    // node and everything below it, and the node's elements stay empty.
    if (!baking && !local.identity()) {
        if (auto e = decompose(local))
            out->elements = *e;
        else
            baking = true;
    }
    // Multiplying on the right places this node's transformation closest to the vertices, applied
    // before those of its baked ancestors.
    if (baking) baked = baked * local;

    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
        const unsigned mi = node->mMeshes[i];
        // Out-of-range mesh indices and meshes without triangles are skipped, so they add no
        // bounds, shape or material use.
        if (mi >= scene->mNumMeshes) continue;
        const aiMesh* mesh = scene->mMeshes[mi];
        const unsigned tris = triangle_count(mesh);
        if (tris == 0) continue;
        // Bounds take every vertex of the mesh, in world coordinates.
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) bounds.add(world.point(mesh->mVertices[v]));
        out->shapes.emplace_back(mi, variant_of(mi, baking, baked));
        // Records whether the material is used with or without texture coordinates. write uses
        // both flags to choose between a texture and a material.
        auto& u = used[mesh->mMaterialIndex];
        (has_uv(mesh) ? u.first : u.second) = true;
        summary->shapes++;
    }
    for (unsigned c = 0; c < node->mNumChildren; ++c) {
        out->children.emplace_back();
        // Each child gets this node's world and, when baking, its baked product. The first error
        // stops the walk.
        std::string err = plan(node->mChildren[c], world, baking, baked, &out->children.back());
        if (!err.empty()) return err;
    }
    return {};
}

// Diffuse textures of the materials used on meshes with texture coordinates.
std::string Converter::prepare_materials(TextureStore* textures) {
    // With textures off, texture_of stays empty and every shape gets a material.
    if (!opt.textures) return {};
    for (const auto& [index, how] : used) {
        // Only materials used on some mesh with texture coordinates are looked at, and an index
        // beyond the material list is skipped.
        if (!how.first || index >= scene->mNumMaterials) continue;
        const aiMaterial* m = scene->mMaterials[index];
        aiString path;
        // Tries slot 0 of the diffuse textures, then slot 0 of the base colour ones. A material
        // with neither stays untextured.
        if (m->GetTexture(aiTextureType_DIFFUSE, 0, &path) != AI_SUCCESS &&
            m->GetTexture(aiTextureType_BASE_COLOR, 0, &path) != AI_SUCCESS)
            continue;
        std::string error;
        std::string file = textures->add(path.C_Str(), &error);
        // An empty file name means the store failed, and its error ends the whole import.
        if (file.empty()) return error;
        auto known = std::find_if(texture_files.begin(), texture_files.end(),
                                  [&](const auto& t) { return t.second == file; });
        // Two materials that resolve to the same file share one texture name, so each file is
        // declared once.
        if (known != texture_files.end()) {
            texture_of[index] = known->first;
        } else {
            std::string name = prefix + "_tex" + std::to_string(texture_files.size());
            texture_files.emplace_back(name, file);
            texture_of[index] = name;
        }
    }
    return {};
}

// The material's look in our terms.
struct Look {
    // Used when the material is missing or gives neither a diffuse nor a base colour.
    aiColor3D diffuse{0.8f, 0.8f, 0.8f};
    aiColor3D specular{0, 0, 0};  // highlight colour, divided by the weight
    float specular_weight = 0;    // how much of the Phong material: the mirror's share
    float shininess = 0;
    float clear = 0;  // share of clear glass
    float refraction = 1.5f;
    bool invisible = false;  // the material as given would show nothing; written opaque
};

// Clamps to [0, 1]; NaN and both infinities become 0.
float unit(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

Look look_of(const aiMaterial* m) {
    Look l;
    if (!m) return l;
    aiColor3D c;
    // The diffuse colour is preferred, with the base colour as the fallback.
    if (m->Get(AI_MATKEY_COLOR_DIFFUSE, c) == AI_SUCCESS || m->Get(AI_MATKEY_BASE_COLOR, c) == AI_SUCCESS)
        l.diffuse = aiColor3D(unit(c.r), unit(c.g), unit(c.b));
    aiColor3D ks(0, 0, 0);
    float shininess = 0, strength = 1;
    m->Get(AI_MATKEY_COLOR_SPECULAR, ks);
    m->Get(AI_MATKEY_SHININESS, shininess);
    m->Get(AI_MATKEY_SHININESS_STRENGTH, strength);
    if (!std::isfinite(strength) || strength < 0) strength = 1;
    // peak is the strongest specular channel scaled by the strength. A highlight needs peak above
    // 0.01 and a positive shininess.
    const float peak = std::max({unit(ks.r), unit(ks.g), unit(ks.b)}) * strength;
    if (peak > 0.01f && std::isfinite(shininess) && shininess > 0) {
        // Our Phong material is a mirror with a highlight, and its weight
        // scales both. A model's specular colour is a highlight; how much it
        // mirrors is its reflectivity, else a tenth of the highlight's
        // strength. The colour is divided by that weight so that the
        // highlight keeps the strength the model gives it.
        float mirror = std::min(1.0f, peak) * 0.1f, reflectivity = 0;
        aiColor3D kr;
        if (m->Get(AI_MATKEY_REFLECTIVITY, reflectivity) == AI_SUCCESS &&
            m->Get(AI_MATKEY_COLOR_REFLECTIVE, kr) == AI_SUCCESS) {
            // Reflectivity replaces the default mirror share only when both the factor and the
            // reflective colour are given and their product exceeds 0.01.
            const float r = unit(reflectivity) * std::max({unit(kr.r), unit(kr.g), unit(kr.b)});
            if (r > 0.01f) mirror = r;
        }
        // Worked case: specular (0.5, 0.5, 0.5), strength 1, shininess 32 and no reflectivity give
        // peak 0.5 and mirror 0.05. The colour is then 10 per channel with weight 0.05, so the
        // weighted highlight is 0.5 again.
        l.specular = aiColor3D(unit(ks.r) * strength / mirror, unit(ks.g) * strength / mirror,
                               unit(ks.b) * strength / mirror);
        l.specular_weight = mirror;
        l.shininess = shininess;
    }
    float opacity = 1, transmission = 0, ior = 0;
    m->Get(AI_MATKEY_OPACITY, opacity);
    m->Get(AI_MATKEY_TRANSMISSION_FACTOR, transmission);
    // The clear share is the larger of transparency and transmission, so opacity 0.3 gives 0.7.
    // Shares below 0.001 count as opaque.
    l.clear = std::max(1 - unit(opacity), unit(transmission));
    if (l.clear < 0.001f) l.clear = 0;
    // The refraction index stays 1.5 unless the model gives a positive finite one.
    if (m->Get(AI_MATKEY_REFRACTI, ior) == AI_SUCCESS && std::isfinite(ior) && ior > 0) l.refraction = ior;
    // Wholly clear glass that does not bend light hides the mesh: exporters
    // that write transparency where opacity is meant produce it
    if (l.clear >= 0.999f && std::fabs(l.refraction - 1) < 1e-3f) {
        // Zeroing clear makes write_material write the material opaque.
        l.clear = 0;
        l.invisible = true;
    }
    return l;
}

void write_color(SdlWriter& w, const aiColor3D& c) { w.vec(c.r, c.g, c.b); }

// Diffuse colour, then a Phong part for a specular colour with shininess,
// then clear glass for opacity below 1; each step combines with the one
// before it by weights, and the last one carries the material's name.
void Converter::write_material(SdlWriter& w, unsigned index) {
    // An index beyond the material list gets the default look and no name comment.
    const aiMaterial* m = index < scene->mNumMaterials ? scene->mMaterials[index] : nullptr;
    const Look l = look_of(m);
    const std::string name = prefix + "_mat" + std::to_string(index);
    if (m) {
        aiString n;
        // The model's own name goes only into an XML comment, through comment_text. The SDL names
        // are always prefix_matN.
        if (m->Get(AI_MATKEY_NAME, n) == AI_SUCCESS && n.length) {
            w << "    <!-- " << comment_text(n.C_Str()) << " -->\n";
        }
    }
    if (l.invisible)
        summary->warnings.push_back("material " + std::to_string(index) +
                                    " is fully transparent with refraction 1, which shows nothing:"
                                    " written opaque");
    // Plain diffuse is written under name itself. With a highlight, name_diffuse and name_phong
    // combine into name. With glass as well, that combination is name_opaque, and name mixes it
    // with name_glass by 1 - clear and clear. Only glass writes a single TransparentMaterial
    // called name.
    const bool phong = l.specular_weight > 0, glass = l.clear > 0, only_glass = l.clear >= 0.999f;
    std::string opaque = name;
    if (!only_glass) {
        std::string diffuse = phong || glass ? name + "_diffuse" : name;
        w << "    <DiffuseMaterial name=\"" << diffuse << "\" color=\"";
        write_color(w, l.diffuse);
        w << "\"/>\n";
        opaque = diffuse;
        if (phong) {
            w << "    <PhongMaterial name=\"" << name << "_phong\" color=\"";
            write_color(w, l.specular);
            w << "\" shininess=\"";
            w.num(l.shininess) << "\"/>\n";
            // The diffuse part keeps weight 1 and the Phong part adds specular_weight on top, so
            // the weights may sum to more than 1.
            opaque = glass ? name + "_opaque" : name;
            w << "    <LinearCombinedMaterial name=\"" << opaque << "\" material1=\"" << diffuse
              << "\" weight1=\"1\" material2=\"" << name << "_phong\" weight2=\"";
            w.num(l.specular_weight) << "\"/>\n";
        }
    }
    if (glass) {
        std::string clear = only_glass ? name : name + "_glass";
        w << "    <TransparentMaterial name=\"" << clear << "\" color=\"";
        // The glass takes the diffuse colour as its tint.
        write_color(w, l.diffuse);
        w << "\" density=\"1\" refraction=\"";
        w.num(l.refraction) << "\"/>\n";
        if (!only_glass) {
            w << "    <LinearCombinedMaterial name=\"" << name << "\" material1=\"" << opaque
              << "\" weight1=\"";
            w.num(1 - l.clear) << "\" material2=\"" << clear << "\" weight2=\"";
            w.num(l.clear) << "\"/>\n";
        }
    }
}

void Converter::write_mesh(SdlWriter& w, unsigned mi, unsigned vi) {
    const aiMesh* m = scene->mMeshes[mi];
    const Variant& v = variants[mi][vi];
    // Model normals are written only when the mesh has them and the option asks for them. smooth
    // is on with model normals and for every setting other than FLAT.
    const bool normals = m->HasNormals() && opt.normals == ImportOptions::Normals::MODEL;
    const bool uv = has_uv(m);
    const bool smooth = normals || opt.normals != ImportOptions::Normals::FLAT;
    const unsigned n = m->mNumVertices;
    // Baked variants transform each vertex on demand; other variants keep the model's coordinates.
    auto position = [&](unsigned i) { return v.is_baked ? v.baked.point(m->mVertices[i]) : m->mVertices[i]; };

    // Identical vertices join: a vertex is its position, normal and texture
    // coordinates as written. Normals the loader smooths are shared by the
    // triangles meeting at a point, so then points join by position alone
    // (vertices that differ only in texture coordinates, at a seam, become
    // one point) and the texture coordinates keep their own indices.
    std::vector<unsigned> vertex_id(n), point_id;
    std::vector<bool> first_vertex(n), first_point;
    {
        // ids hands out numbers in order of first appearance. The vertices with first_vertex set,
        // taken in vertex order, therefore carry ids 0, 1, 2 and so on, and arrays written that
        // way line up with the ids.
        std::unordered_map<Key, unsigned, KeyHash> ids;
        ids.reserve(n);
        for (unsigned i = 0; i < n; ++i) {
            Key k;
            k.add(position(i));
            if (normals) k.add(v.is_baked ? v.baked.normal(m->mNormals[i]) : m->mNormals[i]);
            // Texture coordinates go in with a zero third component, so every vertex of a mesh has
            // a key of the same length.
            if (uv) k.add(aiVector3D(m->mTextureCoords[0][i].x, m->mTextureCoords[0][i].y, 0));
            auto [at, fresh] = ids.try_emplace(k, unsigned(ids.size()));
            vertex_id[i] = at->second;
            first_vertex[i] = fresh;
        }
    }
    // Welding by position happens only when smoothing is on without model normals and texture
    // coordinates would otherwise split points.
    const bool weld = smooth && !normals && uv;
    if (weld) {
        point_id.resize(n);
        first_point.resize(n);
        std::unordered_map<Key, unsigned, KeyHash> ids;
        ids.reserve(n);
        for (unsigned i = 0; i < n; ++i) {
            Key k;
            k.add(position(i));
            auto [at, fresh] = ids.try_emplace(k, unsigned(ids.size()));
            point_id[i] = at->second;
            first_point[i] = fresh;
        }
    }
    // Coordinates index the welded points when welding and the full vertices otherwise. Normals
    // and texture coordinates always use vertex_id.
    const std::vector<unsigned>& coord_id = weld ? point_id : vertex_id;
    const std::vector<bool>& first_coord = weld ? first_point : first_vertex;

    // A closed mesh whose faces point inwards (negative volume) shows its
    // unlit back everywhere: turn its triangles and normals round. A mesh is
    // taken as closed when its volume does not depend on the point it is
    // measured from.
    const bool mirror = v.is_baked && v.baked.det() < 0;
    // flip is decided by the volume test below. mirror, set above, means the baked transformation
    // reverses the mesh's handedness.
    bool flip = false;
    {
        // lo and hi are the corners of the mesh's bounding box, used as two far-apart reference
        // points.
        aiVector3D lo = position(0), hi = lo;
        for (unsigned i = 1; i < n; ++i) {
            const aiVector3D p = position(i);
            for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
        }
        double vlo = 0, vhi = 0;
        for (unsigned f = 0; f < m->mNumFaces; ++f) {
            const aiFace& face = m->mFaces[f];
            if (face.mNumIndices != 3) continue;
            aiVector3D a = position(face.mIndices[0]), b = position(face.mIndices[1]), c = position(face.mIndices[2]);
            // The triple product of the corners relative to o is six times the signed volume of
            // the tetrahedron from o to the triangle. Summed over a closed surface, it is six
            // times the enclosed volume wherever o lies.
            auto volume = [&](const aiVector3D& o) {
                const double u[3] = {double(a.x) - o.x, double(a.y) - o.y, double(a.z) - o.z};
                const double v[3] = {double(b.x) - o.x, double(b.y) - o.y, double(b.z) - o.z};
                const double x[3] = {double(c.x) - o.x, double(c.y) - o.y, double(c.z) - o.z};
                return u[0] * (v[1] * x[2] - v[2] * x[1]) - u[1] * (v[0] * x[2] - v[2] * x[0]) +
                       u[2] * (v[0] * x[1] - v[1] * x[0]);
            };
            vlo += volume(lo);
            vhi += volume(hi);
        }
        // A baked mirror turns the triangles round; they are turned back below
        if (mirror) vlo = -vlo, vhi = -vhi;
        // Flips when the volume is negative and both sums agree within 1%. An inward-facing unit
        // cube sums to -6 from either corner and is flipped; an open mesh whose two sums differ is
        // left alone.
        flip = vlo < 0 && std::fabs(vlo - vhi) <= 0.01 * std::fabs(vlo);
        if (flip)
            summary->warnings.push_back("mesh " + std::to_string(mi) + " (\"" + m->mName.C_Str() +
                                        "\") is closed and inside out: turned outwards");
    }

    w << "    <IndexedTriangleSet name=\"" << mesh_name(mi, vi) << "\" smooth=\""
      << (smooth ? "true" : "false") << "\"\n        coordinates=\"";
    unsigned points = 0;
    for (unsigned i = 0; i < n; ++i) {
        // Only the first vertex of each id is written, in vertex order, matching ids 0, 1, 2 and
        // so on. points counts them.
        if (!first_coord[i]) continue;
        if (points++) w << ", ";
        const aiVector3D p = position(i);
        w.vec(p.x, p.y, p.z);
    }
    // reverse turns triangles round when exactly one of flip and mirror holds. When both hold, the
    // mirror has already turned them, and the two cancel.
    const bool reverse = flip != mirror;
    auto indices = [&](const char* attr, const std::vector<unsigned>& id) {
        // Each call first closes the preceding attribute with a quote. The coordinates attribute
        // is closed by the first call, and the last attribute by the final quote written after the
        // lists.
        w << "\"\n        " << attr << "=\"";
        bool first = true;
        for (unsigned f = 0; f < m->mNumFaces; ++f) {
            const aiFace& face = m->mFaces[f];
            // Faces other than triangles are skipped in every list alike, so all index lists match
            // triangle for triangle.
            if (face.mNumIndices != 3) continue;
            if (!first) w << ", ";
            first = false;
            w.index(id[face.mIndices[0]]) << ' ';
            w.index(id[face.mIndices[reverse ? 2 : 1]]) << ' ';
            w.index(id[face.mIndices[reverse ? 1 : 2]]);
        }
    };
    indices("coordinateIndices", coord_id);
    if (normals) {
        w << "\"\n        normals=\"";
        bool first = true;
        for (unsigned i = 0; i < n; ++i) {
            if (!first_vertex[i]) continue;
            // Baked normals go through the inverse transpose, which already accounts for a mirror.
            // flip turns them outwards together with the triangles.
            aiVector3D d = v.is_baked ? v.baked.normal(m->mNormals[i]) : m->mNormals[i];
            if (flip) d = -d;
            if (!first) w << ", ";
            first = false;
            w.vec(d.x, d.y, d.z);
        }
        indices("normalIndices", vertex_id);
    }
    if (uv) {
        w << "\"\n        textureCoordinates=\"";
        bool first = true;
        for (unsigned i = 0; i < n; ++i) {
            // Texture coordinates are written per vertex id even when coordinates are welded, so a
            // seam keeps both sets.
            if (!first_vertex[i]) continue;
            if (!first) w << ", ";
            first = false;
            w.num(m->mTextureCoords[0][i].x) << ' ';
            w.num(m->mTextureCoords[0][i].y);
        }
        indices("textureCoordinateIndices", vertex_id);
    }
    w << "\"/>\n";
    summary->meshes++;
    summary->triangles += triangle_count(m);
    // vertices counts the written points, after joining.
    summary->vertices += points;
}

// A subtree without shapes writes nothing, not even its transformation elements.
bool has_shapes(const PlanNode& n) {
    if (!n.shapes.empty()) return true;
    for (const auto& c : n.children)
        if (has_shapes(c)) return true;
    return false;
}

void Converter::write_plan(SdlWriter& w, const PlanNode& n, int depth) {
    if (!has_shapes(n)) return;
    std::string ind(std::size_t(depth) * 2, ' ');
    // opened counts the elements opened here, and children are indented that much deeper.
    int opened = 0;
    const Elements& e = n.elements;
    if (e.translate) {
        w << ind << "<Translate vector=\"";
        w.vec(e.translate->x, e.translate->y, e.translate->z) << "\">\n";
        ind += "  ", ++opened;
    }
    if (e.rotate) {
        w << ind << "<Rotate axis=\"";
        w.vec(e.rotate->first.x, e.rotate->first.y, e.rotate->first.z) << "\" angle=\"";
        w.num(e.rotate->second) << "\">\n";
        ind += "  ", ++opened;
    }
    if (e.scale) {
        w << ind << "<Scale scale=\"";
        w.vec(e.scale->x, e.scale->y, e.scale->z) << "\">\n";
        ind += "  ", ++opened;
    }
    // A texture is used only on meshes with texture coordinates. Other shapes name prefix_matN,
    // which write emits for every material that is untextured or used without texture coordinates.
    for (const auto& [mi, vi] : n.shapes) {
        const aiMesh* m = scene->mMeshes[mi];
        w << ind << "<Shape geometry=\"" << mesh_name(mi, vi) << "\" ";
        auto tex = texture_of.find(m->mMaterialIndex);
        if (tex != texture_of.end() && has_uv(m))
            w << "texture=\"" << tex->second << "\"/>\n";
        else
            w << "material=\"" << prefix << "_mat" << std::to_string(m->mMaterialIndex) << "\"/>\n";
    }
    for (const auto& c : n.children) write_plan(w, c, depth + opened);
    static const char* closers[3] = {"</Translate>", "</Rotate>", "</Scale>"};
    const bool present[3] = {bool(e.translate), bool(e.rotate), bool(e.scale)};
    // Closes the elements in reverse order of opening, Scale first, removing two spaces of indent
    // each time.
    for (int k = 2; k >= 0; --k) {
        if (!present[k]) continue;
        ind.resize(ind.size() - 2);
        w << ind << closers[k] << "\n";
    }
}

void Converter::write(SdlWriter& w) {
    // Frame the model: its bounding sphere fills the view vertically
    double c[3], r = 0;
    // c is the centre of the bounds and r is half their diagonal, the radius of a sphere enclosing
    // them.
    for (int i = 0; i < 3; ++i) {
        c[i] = (bounds.lo[i] + bounds.hi[i]) / 2;
        r += (bounds.hi[i] - bounds.lo[i]) * (bounds.hi[i] - bounds.lo[i]);
    }
    r = std::sqrt(r) / 2;
    // A model whose points all coincide gives r = 0, which is replaced by 1 so the camera keeps a
    // distance.
    if (!(r > 1e-20)) r = 1;
    const double fovy = 40;
    // At distance r / sin(fovy/2), a sphere of radius r just fills the vertical view, and the
    // factor 1.15 adds a margin. For r = 1 that is about 2.92 × 1.15 ≈ 3.36.
    const double dist = r / std::sin(fovy / 2 * kPi / 180) * 1.15;
    double d[3] = {0.55, 0.3, 1.0};  // from the front, right and a little above
    const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const std::string pre = prefix;

    w << "<?xml version=\"1.0\"?>\n";
    w << "<!-- Made by sdlimport from ";
    w << comment_text(fs::path(opt.model).filename().string()) << " -->\n<Sdl>\n  <Cameras>\n";
    w << "    <Camera name=\"" << pre << "_view\" position=\"";
    // The view camera sits on the line from the centre along the normalised d and looks back at
    // the centre.
    w.vec(float(c[0] + dist * d[0] / dl), float(c[1] + dist * d[1] / dl), float(c[2] + dist * d[2] / dl));
    w << "\" direction=\"";
    w.vec(float(-d[0] / dl), float(-d[1] / dl), float(-d[2] / dl));
    w << "\" up=\"0 1 0\" fovy=\"";
    w.num(float(fovy)) << "\"/>\n";
    w << "    <Camera name=\"" << pre << "_front\" position=\"";
    // The second camera looks straight along -z from the same distance.
    w.vec(float(c[0]), float(c[1]), float(c[2] + dist)) << "\" direction=\"0 0 -1\" up=\"0 1 0\" fovy=\"";
    w.num(float(fovy)) << "\"/>\n  </Cameras>\n";

    // A key light from above, right and in front, and a weaker fill light
    // from the left, so that no visible side stays black
    w << "  <Lights>\n";
    w << "    <DirectionalLight name=\"" << pre << "_key\" direction=\"-0.45 -0.8 -0.4\" intensity=\"0.85\"/>\n";
    w << "    <DirectionalLight name=\"" << pre << "_fill\" direction=\"0.8 -0.3 -0.5\" intensity=\"0.35\"/>\n";
    w << "  </Lights>\n";

    w << "  <Geometry>\n";
    // Every variant of every mesh is written, in mesh order and then variant order, matching the
    // names the shapes use.
    for (unsigned mi = 0; mi < variants.size(); ++mi)
        for (unsigned vi = 0; vi < variants[mi].size(); ++vi) write_mesh(w, mi, vi);
    if (opt.ground) {
        // The ground is a square of half-side 40r at the lowest y of the bounds. The index order 0
        // 2 1 gives its triangles a +y normal by the right-hand rule.
        const double y = bounds.lo[1], s = 40 * r;
        w << "    <IndexedTriangleSet name=\"" << pre << "_ground\" smooth=\"false\" coordinates=\"";
        w.vec(float(c[0] - s), float(y), float(c[2] - s)) << ", ";
        w.vec(float(c[0] + s), float(y), float(c[2] - s)) << ", ";
        w.vec(float(c[0] + s), float(y), float(c[2] + s)) << ", ";
        w.vec(float(c[0] - s), float(y), float(c[2] + s));
        w << "\"\n        coordinateIndices=\"0 2 1, 0 3 2\"/>\n";
    }
    w << "  </Geometry>\n";

    if (!texture_files.empty()) {
        w << "  <Textures>\n";
        for (const auto& [name, file] : texture_files) {
            w << "    <Texture name=\"" << name << "\" src=\"";
            w.text(file) << "\"/>\n";
        }
        w << "  </Textures>\n";
    }

    w << "  <Materials>\n";
    // used is ordered by index, so materials appear in index order.
    for (const auto& [index, how] : used) {
        const bool textured = texture_of.count(index) > 0;
        // A material is written when a shape will name it: either it has no texture, or some mesh
        // without texture coordinates uses it.
        if (how.second || !textured) {
            write_material(w, index);
            summary->materials++;
        }
    }
    if (opt.ground) w << "    <DiffuseMaterial name=\"" << pre << "_groundMat\" color=\"0.6 0.6 0.58\"/>\n";
    w << "  </Materials>\n";

    // The scene uses the view camera and both lights by name.
    w << "  <Scene camera=\"" << pre << "_view\" lights=\"" << pre << "_key " << pre
      << "_fill\" background=\"0.62 0.7 0.8\">\n";
    if (opt.ground) w << "    <Shape geometry=\"" << pre << "_ground\" material=\"" << pre << "_groundMat\"/>\n";
    int depth = 2;
    // Scale wraps Rotate, matching outer = scale × rotation in run, so the framing computed from
    // world bounds fits what is drawn.
    if (opt.scale != 1) {
        w << "    <Scale scale=\"";
        w.vec(float(opt.scale), float(opt.scale), float(opt.scale)) << "\">\n";
        ++depth;
    }
    if (opt.z_up) {
        w << std::string(std::size_t(depth) * 2, ' ') << "<Rotate axis=\"1 0 0\" angle=\"-90\">\n";
        ++depth;
    }
    write_plan(w, root, depth);
    // The closing tags mirror the opening ones: Rotate at the indent it was opened with, then
    // Scale at four spaces.
    if (opt.z_up) w << std::string(std::size_t(--depth) * 2, ' ') << "</Rotate>\n";
    if (opt.scale != 1) w << "    </Scale>\n";
    w << "  </Scene>\n</Sdl>\n";
}

std::string Converter::run() {
    // An empty prefix option falls back to one made from the model's file name.
    prefix = opt.prefix.empty() ? default_prefix(opt.model) : opt.prefix;
    outer = Affine();
    // Z-up models turn -90 degrees about x, which takes +z to +y. The scale then multiplies on the
    // left, outside the rotation.
    if (opt.z_up) outer = rotation(1, 0, 0, -90);
    if (opt.scale != 1) {
        Affine s;
        for (int i = 0; i < 3; ++i) s.m[i][i] = opt.scale;
        outer = s * outer;
    }
    // plan fills root, variants, bounds and used, and everything after it depends on them.
    std::string err = plan(scene->mRootNode, outer, false, Affine(), &root);
    if (!err.empty()) return err;
    // Empty bounds mean no node referred to a mesh with triangles.
    if (bounds.empty()) return "\"" + opt.model + "\" holds no triangles";

    const fs::path scene_path(opt.scene);
    const std::string scene_dir = scene_path.parent_path().string();
    const std::string model_dir = fs::path(opt.model).parent_path().string();
    TextureStore textures(scene, model_dir, scene_dir, prefix);
    err = prepare_materials(&textures);
    if (!err.empty()) return err;

    // The scene goes to a temporary file beside its final name
    std::string tmpl = opt.scene + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkstemp replaces XXXXXX in buf and creates the file. The temporary sits in the scene's
    // directory, so the final rename stays on one file system.
    int fd = mkstemp(buf.data());
    if (fd < 0) return "cannot create a file beside \"" + opt.scene + "\": " + std::strerror(errno);
    const std::string temp = buf.data();
    // If fdopen fails, the descriptor is closed and the empty file removed.
    std::FILE* out = fdopen(fd, "w");
    if (!out) {
        close(fd);
        std::remove(temp.c_str());
        return "cannot write \"" + temp + "\"";
    }
    {
        // The writer is scoped so it is destroyed before the stream is checked and closed.
        SdlWriter w(out);
        write(w);
    }
    // mkstemp makes the file private; a scene file is as readable as any other
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fileno(out), 0666 & ~mask);
    // ferror and errno are read before fclose, which may change errno. A failed write reports the
    // errno saved before closing, and a failed close reports its own.
    const bool failed = std::ferror(out) != 0;
    const int saved = errno;
    if (std::fclose(out) != 0 || failed) {
        std::remove(temp.c_str());
        return "cannot write \"" + opt.scene + "\": " + std::strerror(failed ? saved : errno);
    }
    // Textures are committed only after the scene file has been written completely and before the
    // rename, so a failure leaves no new scene in place.
    if (!textures.commit(&err)) {
        std::remove(temp.c_str());
        return err;
    }
    // rename replaces an existing scene file in one step. On failure the temporary is removed.
    if (std::rename(temp.c_str(), opt.scene.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        std::remove(temp.c_str());
        return "cannot rename \"" + temp + "\" to \"" + opt.scene + "\": " + why;
    }
    summary->texture_files = textures.written();
    for (const auto& t : texture_files) summary->textures.push_back(t.second);
    return {};
}

}  // namespace

std::string default_prefix(const std::string& model) {
    // Keeps letters, digits, '_', '-' and '.' of the file stem and turns every other byte into
    // '_'. The cast keeps isalnum defined for bytes above 127. "My Car.obj" gives My_Car, and an
    // empty stem gives model.
    std::string stem = fs::path(model).stem().string(), r;
    for (char c : stem)
        r += (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.') ? c : '_';
    return r.empty() ? "model" : r;
}

std::string import_model(const ImportOptions& opt, ImportSummary* summary) {
    std::error_code ec;
    // The error message tells a missing path apart from one that exists but is not a regular file,
    // such as a directory.
    if (!fs::is_regular_file(opt.model, ec))
        return "cannot read \"" + opt.model + "\": " + (fs::exists(opt.model, ec) ? "not a file" : "no such file");

    Assimp::Importer importer;
    // Points and lines are dropped; triangles whose corners coincide too, but
    // not merely small ones (a model in metres may have tiny triangles)
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    importer.SetPropertyBool(AI_CONFIG_PP_FD_REMOVE, true);
    importer.SetPropertyBool(AI_CONFIG_PP_FD_CHECKAREA, false);
    // ValidateDataStructure runs with the other steps, so a malformed result makes
    // ApplyPostProcessing fail with the loader's error.
    unsigned flags = aiProcess_Triangulate | aiProcess_SortByPType |
                     aiProcess_FindDegenerates | aiProcess_FindInvalidData |
                     aiProcess_ValidateDataStructure;
    if (opt.normals != ImportOptions::Normals::MODEL) {
        // Without the model's normals, the vertices of hard edges join too
        importer.SetPropertyInteger(AI_CONFIG_PP_RVC_FLAGS, aiComponent_NORMALS);
        flags |= aiProcess_RemoveComponent;
    }
    // Read first, so that a model without any polygon (a point cloud, lines)
    // is told as such rather than by the checks of the processing steps
    const aiScene* scene = importer.ReadFile(opt.model, 0);
    if (!scene) return "cannot read \"" + opt.model + "\": " + importer.GetErrorString();
    bool polygons = false;
    // Any face with three or more indices counts as a polygon, and both loops stop at the first
    // one.
    for (unsigned i = 0; i < scene->mNumMeshes && !polygons; ++i)
        for (unsigned f = 0; f < scene->mMeshes[i]->mNumFaces && !polygons; ++f)
            polygons = scene->mMeshes[i]->mFaces[f].mNumIndices >= 3;
    if (!polygons || !scene->mRootNode) return "\"" + opt.model + "\" holds no triangles";
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        const aiMesh* mesh = scene->mMeshes[i];
        // Coordinates are checked before processing, and the first non-finite one ends the import
        // with the mesh named.
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            const aiVector3D& p = mesh->mVertices[v];
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                return "\"" + opt.model + "\": mesh " + std::to_string(i) + " (\"" +
                       mesh->mName.C_Str() + "\") has a coordinate that is not a finite number";
        }
    }
    // Returns null when a step fails, with the reason available from GetErrorString.
    scene = importer.ApplyPostProcessing(flags);
    if (!scene) return "cannot read \"" + opt.model + "\": " + importer.GetErrorString();
    // Processing can remove every mesh, for example when all of them were points or lines.
    if (!scene->mRootNode || scene->mNumMeshes == 0) return "\"" + opt.model + "\" holds no triangles";

    // Counts go into a local summary that is copied out only on success, so a failed import leaves
    // *summary untouched. A null summary is allowed.
    ImportSummary s;
    Converter conv(opt, scene, &s);
    std::string err = conv.run();
    if (err.empty() && summary) *summary = s;
    return err;
}
