package android.view;

import android.graphics.Rect;
import java.util.Map;
import org.virelune.device.Device;

/**
 * The game's view, as large as the screen the host gives the device (the
 * engine's); its visible frame ends above the keyboard, at the profile's
 * "screen.visible_height" (never past the screen).
 */
public class View {
    public void getWindowVisibleDisplayFrame(Rect outRect) {
        Device.fault(View.class, "getWindowVisibleDisplayFrame");
        Map<String, Object> screen = Device.section("screen");
        long width = Device.integer(screen, "width", 1080);
        long height = Device.integer(screen, "height", 1920);
        long visible = Math.min(height, Device.integer(screen, "visible_height", height));
        outRect.set(0, 0, (int) width, (int) visible);
    }
}
