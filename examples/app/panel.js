// The panel's own script: a file of the app, as the app's content security
// policy admits no inline script.
document.getElementById("status").textContent =
    "script ran at " + new Date().toLocaleTimeString();
document.getElementById("press").addEventListener("click", () => {
  document.getElementById("status").textContent = "button pressed";
});
