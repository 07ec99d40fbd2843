package android.content;

/** A dialog a listener is told about. */
public interface DialogInterface {
    int BUTTON_POSITIVE = -1;
    int BUTTON_NEGATIVE = -2;

    void dismiss();
    void cancel();

    /** Told on the UI thread which button was pressed. */
    interface OnClickListener {
        void onClick(DialogInterface dialog, int which);
    }
}
