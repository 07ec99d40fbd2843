package android.app;

import android.content.Context;
import android.content.DialogInterface;
import java.util.Map;
import org.virelune.device.Device;
import org.virelune.device.UiThread;

/**
 * A native alert. Shown, it is logged; the profile's "dialogs" says which
 * button the person presses ("positive", "negative" or "none") and after how
 * many seconds. The press comes on the UI thread. As on a phone, a dialog
 * can only be made on a thread with a Looper, the UI thread.
 */
public class AlertDialog implements DialogInterface {
    private final CharSequence title;
    private final CharSequence message;
    private final CharSequence positive;
    private final CharSequence negative;
    private final OnClickListener positiveListener;
    private final OnClickListener negativeListener;
    private boolean showing;

    private AlertDialog(Builder b) {
        UiThread.requireLooper();
        title = b.title;
        message = b.message;
        positive = b.positive;
        negative = b.negative;
        positiveListener = b.positiveListener;
        negativeListener = b.negativeListener;
    }

    public void show() {
        Device.fault(AlertDialog.class, "show");
        synchronized (this) {
            showing = true;
        }
        StringBuilder buttons = new StringBuilder();
        if (positive != null) buttons.append(Device.quote(positive));
        if (negative != null) buttons.append(buttons.length() > 0 ? ", " : "").append(Device.quote(negative));
        Device.log("dialog shown: title " + Device.quote(title) + ", message " + Device.quote(message) + ", buttons "
                   + buttons);
        Map<String, Object> dialogs = Device.section("dialogs");
        String answer = Device.text(dialogs, "answer", "positive");
        double after = Device.number(dialogs, "after_seconds", 1.0);
        if ("none".equals(answer)) return;
        final boolean pressPositive = "positive".equals(answer);
        final CharSequence label = pressPositive ? positive : negative;
        final OnClickListener listener = pressPositive ? positiveListener : negativeListener;
        // A dialog without that button waits for a press that never comes.
        if (label == null) return;
        Device.after(after, () -> UiThread.post(() -> press(label, listener,
                                                               pressPositive ? BUTTON_POSITIVE : BUTTON_NEGATIVE)));
    }

    private void press(CharSequence label, OnClickListener listener, int which) {
        synchronized (this) {
            if (!showing) return;
        }
        Device.log("dialog button pressed: " + Device.quote(label));
        if (listener != null) listener.onClick(this, which);
        else dismiss();
    }

    @Override
    public void dismiss() {
        synchronized (this) {
            showing = false;
        }
    }

    @Override
    public void cancel() { dismiss(); }

    public synchronized boolean isShowing() { return showing; }

    /** Builds an alert. */
    public static class Builder {
        private CharSequence title;
        private CharSequence message;
        private CharSequence positive;
        private CharSequence negative;
        private OnClickListener positiveListener;
        private OnClickListener negativeListener;

        public Builder(Context context) {
            Device.fault(Builder.class, "<init>");
        }

        public Builder setTitle(CharSequence t) {
            Device.fault(Builder.class, "setTitle");
            title = t;
            return this;
        }

        public Builder setMessage(CharSequence m) {
            Device.fault(Builder.class, "setMessage");
            message = m;
            return this;
        }

        public Builder setPositiveButton(CharSequence text, OnClickListener listener) {
            Device.fault(Builder.class, "setPositiveButton");
            positive = text;
            positiveListener = listener;
            return this;
        }

        public Builder setNegativeButton(CharSequence text, OnClickListener listener) {
            Device.fault(Builder.class, "setNegativeButton");
            negative = text;
            negativeListener = listener;
            return this;
        }

        public AlertDialog create() { return new AlertDialog(this); }

        public AlertDialog show() {
            Device.fault(Builder.class, "show");
            AlertDialog d = create();
            d.show();
            return d;
        }
    }
}
