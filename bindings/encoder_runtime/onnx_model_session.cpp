// Models on ONNX Runtime through its Python package: onnxruntime.InferenceSession. The
// interpreter lock is held only to hand the tensors over; the session releases it while the
// model runs.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "onnx_runtime.hpp"
#include "python_packages.hpp"

namespace qlt::bindings {
namespace {

py::array to_array(const TensorInput& input) {
    return std::visit([&](auto values) -> py::array {
        using Value = typename decltype(values)::element_type;
        py::array_t<std::remove_const_t<Value>> array(input.shape);
        std::copy(values.begin(), values.end(), array.mutable_data());
        return array;
    }, input.values);
}

class OnnxModelSession : public ModelSession {
public:
    OnnxModelSession(py::object session, std::vector<std::string> input_names)
        : session_(std::move(session)), input_names_(std::move(input_names)) {}
    ~OnnxModelSession() override {
        py::gil_scoped_acquire gil;
        session_ = py::object();
    }

    Result<TensorOutput> run(std::span<const TensorInput> inputs) override {
        py::gil_scoped_acquire gil;
        try {
            py::dict feed;
            for (const std::string& name : input_names_) {
                const TensorInput* given = find_input(inputs, name);
                if (!given) return fail(ErrorCode::InvalidFormat, "The model asks for an input named " + name);
                feed[py::str(name)] = to_array(*given);
            }
            py::list outputs = session_.attr("run")(py::none(), feed);
            auto first = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(outputs[0]);
            if (!first) throw py::error_already_set();
            TensorOutput output;
            output.shape.assign(first.shape(), first.shape() + first.ndim());
            output.values.assign(first.data(), first.data() + first.size());
            return output;
        } catch (py::error_already_set& error) {
            return fail(ErrorCode::InvalidFormat, "Model run failed: " + describe(error));
        }
    }

private:
    // By name; a model with a single input takes the single tensor whatever its name.
    const TensorInput* find_input(std::span<const TensorInput> inputs, const std::string& name) const {
        for (const TensorInput& input : inputs) {
            if (input.name == name) return &input;
        }
        return input_names_.size() == 1 && inputs.size() == 1 ? &inputs[0] : nullptr;
    }

    py::object session_;
    std::vector<std::string> input_names_;
};

}  // namespace

// The session's own thread pool is set to the database's thread count: left at its default it
// spins a thread on every core, which on a busy machine fights the other work for the cores.
// Operators run one after the other (inter-op 1); each spreads over the pool.
Result<std::unique_ptr<ModelSession>> load_onnx_model(const std::filesystem::path& model, uint32_t threads) {
    py::gil_scoped_acquire gil;
    auto runtime = import_package("onnxruntime", "onnxruntime");
    if (!runtime) return std::unexpected(runtime.error());
    try {
        py::object options = runtime->attr("SessionOptions")();
        options.attr("intra_op_num_threads") = threads;
        options.attr("inter_op_num_threads") = 1;
        py::object session = runtime->attr("InferenceSession")(
            model.string(), py::arg("sess_options") = options,
            py::arg("providers") = std::vector<std::string>{"CPUExecutionProvider"});
        std::vector<std::string> names;
        for (py::handle input : session.attr("get_inputs")()) names.push_back(input.attr("name").cast<std::string>());
        return std::make_unique<OnnxModelSession>(std::move(session), std::move(names));
    } catch (py::error_already_set& error) {
        return fail(ErrorCode::InvalidFormat, "Failed to load model " + model.string() + ": " + describe(error));
    }
}

}  // namespace qlt::bindings
