// Progress and cancellation across the layers: a step reports where it is
// and asks whether the user has cancelled through this interface; the
// launcher's progress dialog implements it, a quiet run passes one that goes
// nowhere. No window handle travels below the launcher.
#ifndef QLX_HOST_PROGRESS_H
#define QLX_HOST_PROGRESS_H

class Progress {
public:
    virtual ~Progress() = default;
    // The bar's range and position, on the work sequence's scale.
    virtual void setRange(int low, int high) {}
    virtual void setPosition(int position) {}
    // A line for the user on the console (the only sign of progress a
    // console run gives), narrow text as it stands.
    virtual void announce(const char* text) {}
    // Whether the user has cancelled. Every long loop asks between steps.
    virtual bool cancelled() const { return false; }
};

// Progress that goes nowhere and is never cancelled.
Progress& noProgress();

// The process's cancel state: set once by the user's Cancel, never cleared.
// Safe from any thread.
void requestCancel();
bool isCancelled();

#endif
