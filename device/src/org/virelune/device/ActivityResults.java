package org.virelune.device;

import android.app.Activity;
import android.content.Intent;
import java.util.ArrayList;
import java.util.List;

/**
 * What an activity started for a result answers. Parts of the device that
 * simulate a screen (a sign-in, a purchase) register a responder; a request
 * no responder takes is cancelled. The answer reaches the activity on the UI
 * thread once the device's clock has passed its delay.
 */
public final class ActivityResults {
    private ActivityResults() {}

    /** The answer of a screen. */
    public static final class Answer {
        public final int resultCode;
        public final Intent data;
        public final double afterSeconds;

        public Answer(int resultCode, Intent data, double afterSeconds) {
            this.resultCode = resultCode;
            this.data = data;
            this.afterSeconds = afterSeconds;
        }
    }

    /** Answers a request it takes, or returns null. */
    public interface Responder {
        Answer answer(Intent intent, int requestCode);
    }

    private static final List<Responder> RESPONDERS = new ArrayList<>();

    public static synchronized void register(Responder r) { RESPONDERS.add(r); }

    private static synchronized List<Responder> responders() { return new ArrayList<>(RESPONDERS); }

    public static void start(Activity activity, Intent intent, int requestCode) {
        Answer answer = null;
        for (Responder r : responders()) {
            answer = r.answer(intent, requestCode);
            if (answer != null) break;
        }
        final Answer a = answer != null ? answer : new Answer(Activity.RESULT_CANCELED, null, 0);
        Device.after(a.afterSeconds, () -> UiThread.post(() -> activity.deliverResult(requestCode, a.resultCode, a.data)));
    }
}
