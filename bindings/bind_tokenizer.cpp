// WordPieceTokenizer: the BERT uncased tokenizer of the text encoder, usable on its own.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "conversions.hpp"
#include "embedding/wordpiece_tokenizer.hpp"

namespace qlt::bindings {
namespace {

// The tokenizer holds no mutable state, so other Python threads may run while it works.
std::vector<int32_t> encode_unlocked(const WordPieceTokenizer& tokenizer, const py::bytes& utf8) {
    const std::string_view bytes = utf8;
    py::gil_scoped_release unlocked;
    return tokenizer.encode(bytes);
}

}  // namespace

void register_tokenizer(py::module_& m) {
    py::class_<WordPieceTokenizer>(m, "WordPieceTokenizer",
                                   "BERT uncased WordPiece tokenizer over a vocab.txt vocabulary")
        .def(py::init([](const std::filesystem::path& vocab_path) {
                 return unwrap(WordPieceTokenizer::load(vocab_path));
             }),
             py::arg("vocab_path"), "Load the vocabulary (one token per line, id = line number)")
        .def(
            "encode",
            [](const WordPieceTokenizer& self, const py::str& text) {
                // "surrogatepass" lets a lone surrogate through as bytes that are not valid
                // UTF-8; the tokenizer reads them as U+FFFD and drops them.
                const py::bytes utf8 = py::reinterpret_steal<py::bytes>(
                    PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
                if (!utf8) throw py::error_already_set();
                return encode_unlocked(self, utf8);
            },
            py::arg("text"), "Token ids of the text, without [CLS] and [SEP]")
        .def("encode", &encode_unlocked, py::arg("text"),
             "Token ids of UTF-8 bytes, without [CLS] and [SEP]; ill-formed sequences read as U+FFFD")
        .def_property_readonly("cls_id", &WordPieceTokenizer::cls_id, "Id of [CLS]")
        .def_property_readonly("sep_id", &WordPieceTokenizer::sep_id, "Id of [SEP]")
        .def_property_readonly("pad_id", &WordPieceTokenizer::pad_id, "Id of [PAD]")
        .def_property_readonly("unk_id", &WordPieceTokenizer::unk_id, "Id of [UNK]");
}

}  // namespace qlt::bindings
