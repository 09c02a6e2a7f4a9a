// One frame's Direct3D 11 work recorded as the library hands it to the device context (state, shaders,
// buffers, textures, uploads, draws, copies and the present), replayed afterwards by a bare loop that
// makes the same calls on the same device with nothing in between: the floor of the frame's cost.
#pragma once

struct ID3D11DeviceContext;
struct IDXGISwapChain;

namespace framereplay {

// Swaps the context's method table for a recording one; calls pass through until Begin.
void Install(ID3D11DeviceContext *context);
void Remove(ID3D11DeviceContext *context);
// Records every call from Begin to End (the objects named are kept alive until Clear).
void Begin();
void End();
// Replays the recorded frame once through the driver's own entries, then presents.
void Replay(ID3D11DeviceContext *context, IDXGISwapChain *swapChain, unsigned syncInterval);
// Calls and draws recorded, and calls that the recorder cannot replay (a mapped texture).
int RecordedCalls();
int RecordedDraws();
int UnreplayableCalls();
// The recorded draws by depth buffer (one per pass), and how many repeat an earlier one exactly.
void PrintDrawSummary();
void Clear();

}  // namespace framereplay
